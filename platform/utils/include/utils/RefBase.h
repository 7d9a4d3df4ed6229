// Intrusive reference counting: RefBase with strong and weak counts, and the smart pointers sp
// (strong) and wp (weak). An object is destroyed when its last strong reference goes; its weak
// reference record lives until the last weak reference goes.
#pragma once

#include <cstdint>
#include <utility>

namespace android {

class RefBase {
  public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    int32_t getStrongCount() const;

    class weakref_type {
      public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference when the object is still alive.
        bool attemptIncStrong(const void* id);
        int32_t getWeakCount() const;
    };

    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

  protected:
    RefBase();
    virtual ~RefBase();

    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);
    virtual bool onIncStrongAttempted(uint32_t flags, const void* id);
    virtual void onLastWeakRef(const void* id);

  private:
    friend class weakref_type;
    class weakref_impl;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

    weakref_impl* const mRefs;
};

template <typename T>
class wp;

template <typename T>
class sp {
  public:
    sp() = default;
    sp(T* other) : m_ptr(other) {  // NOLINT(google-explicit-constructor)
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(const sp<T>& other) : sp(other.m_ptr) {}
    sp(sp<T>&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U>
    sp(const sp<U>& other) : sp(static_cast<T*>(other.get())) {}  // NOLINT
    ~sp() { clear(); }

    sp& operator=(const sp<T>& other) { return *this = other.m_ptr; }
    sp& operator=(sp<T>&& other) noexcept {
        if (this != &other) {
            clear();
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
        }
        return *this;
    }
    sp& operator=(T* other) {
        if (other) other->incStrong(this);
        T* old = m_ptr;
        m_ptr = other;
        if (old) old->decStrong(this);
        return *this;
    }

    void clear() {
        T* old = m_ptr;
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }

    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    bool operator==(const sp<T>& o) const { return m_ptr == o.m_ptr; }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }

    // Adopts a pointer on which a strong reference was already taken (wp::promote).
    static sp<T> adopt(T* p) {
        sp<T> s;
        s.m_ptr = p;
        return s;
    }

  private:
    T* m_ptr = nullptr;
};

template <typename T>
class wp {
  public:
    wp() = default;
    wp(T* other) { set(other); }                  // NOLINT(google-explicit-constructor)
    wp(const sp<T>& other) { set(other.get()); }  // NOLINT(google-explicit-constructor)
    wp(const wp<T>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_refs) m_refs->incWeak(this);
    }
    ~wp() { clear(); }

    wp& operator=(const wp<T>& other) {
        if (this != &other) {
            if (other.m_refs) other.m_refs->incWeak(this);
            clear();
            m_ptr = other.m_ptr;
            m_refs = other.m_refs;
        }
        return *this;
    }
    wp& operator=(T* other) {
        clear();
        set(other);
        return *this;
    }
    wp& operator=(const sp<T>& other) { return *this = other.get(); }

    // A strong reference when the object is still alive, else an empty sp.
    sp<T> promote() const {
        if (m_ptr && m_refs->attemptIncStrong(this)) return sp<T>::adopt(m_ptr);
        return sp<T>();
    }

    void clear() {
        if (m_refs) m_refs->decWeak(this);
        m_ptr = nullptr;
        m_refs = nullptr;
    }

    T* unsafe_get() const { return m_ptr; }

  private:
    void set(T* other) {
        m_ptr = other;
        m_refs = other ? other->createWeak(this) : nullptr;
    }

    T* m_ptr = nullptr;
    RefBase::weakref_type* m_refs = nullptr;
};

}  // namespace android
