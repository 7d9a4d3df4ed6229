// Owning wrappers of the binder C objects.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <unistd.h>

#include <cstddef>
#include <string>

namespace ndk {

// A strong reference to a binder.
class SpAIBinder {
  public:
    SpAIBinder() = default;
    // Explicit, because a raw pointer passed here gives up its reference: the caller must not drop
    // it afterwards.
    explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}  // adopts one strong reference
    SpAIBinder(std::nullptr_t) : SpAIBinder() {}
    // A copy takes its own reference, so each wrapper can drop one independently.
    SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) {
        if (mBinder != nullptr) AIBinder_incStrong(mBinder);
    }
    SpAIBinder(SpAIBinder&& other) noexcept : mBinder(other.release()) {}
    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this != &other) {
            // set() adopts without counting, so the reference for this wrapper is taken here
            // first. When both wrappers already hold the same binder, its count goes up by one and
            // back down by one.
            if (other.mBinder != nullptr) AIBinder_incStrong(other.mBinder);
            set(other.mBinder);
        }
        return *this;
    }
    // The reference changes hands without touching its count; other ends up empty, and the binder
    // held here before loses one reference.
    SpAIBinder& operator=(SpAIBinder&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }
    ~SpAIBinder() { set(nullptr); }

    AIBinder* get() const { return mBinder; }
    // Replaces the held binder, adopting one strong reference of the new one.
    void set(AIBinder* binder) {
        AIBinder* old = mBinder;
        mBinder = binder;
        // Dropped last, since the final release can run the object's onDestroy; code reached from
        // there finds this wrapper already holding its new value. Passing the binder already held
        // still drops one reference, so the caller must bring a fresh one.
        if (old != nullptr) AIBinder_decStrong(old);
    }
    // The caller now owns the reference and has to drop it or hand it to another wrapper.
    AIBinder* release() {
        AIBinder* b = mBinder;
        mBinder = nullptr;
        return b;
    }
    // Address of the held pointer for C out-parameters (a held binder is not released).
    AIBinder** getR() { return &mBinder; }
    bool operator==(const SpAIBinder& rhs) const { return mBinder == rhs.mBinder; }
    bool operator!=(const SpAIBinder& rhs) const { return mBinder != rhs.mBinder; }
    // Orders by address, which is enough for keys of sorted containers but says nothing about the
    // objects.
    bool operator<(const SpAIBinder& rhs) const { return mBinder < rhs.mBinder; }

  private:
    AIBinder* mBinder = nullptr;
};

namespace impl {

// Owns one C object of type T, destroyed with Destroy.
template <typename T, void (*Destroy)(T*), T* Default = nullptr>
class ScopedAResource {
  public:
    // Default stands for "nothing held" and is never passed to Destroy.
    explicit ScopedAResource(T* t = Default) : mT(t) {}
    ~ScopedAResource() { set(Default); }
    // Not copyable: these objects have no count, so two owners would destroy the same one twice.
    ScopedAResource(const ScopedAResource&) = delete;
    ScopedAResource& operator=(const ScopedAResource&) = delete;
    // The source is left with Default, so its destructor destroys nothing.
    ScopedAResource(ScopedAResource&& other) noexcept : mT(other.release()) {}
    ScopedAResource& operator=(ScopedAResource&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }

    T* get() const { return mT; }
    // The held object is destroyed whatever t is, so t must be a different object or Default.
    void set(T* t) {
        T* old = mT;
        mT = t;
        if (old != Default) Destroy(old);
    }
    T* release() {
        T* t = mT;
        mT = Default;
        return t;
    }
    // Address of the held pointer for C in/out-parameters (a held object is not released).
    T** getR() { return &mT; }

  private:
    T* mT;
};

}  // namespace impl

// AIBinder_transact consumes the input parcel through getR() and nulls the pointer, which leaves
// this wrapper nothing to delete.
class ScopedAParcel : public impl::ScopedAResource<AParcel, AParcel_delete> {
  public:
    explicit ScopedAParcel(AParcel* a = nullptr) : ScopedAResource(a) {}
    ScopedAParcel(ScopedAParcel&&) = default;
    ScopedAParcel& operator=(ScopedAParcel&&) = default;
};

// A default-made wrapper holds null, and the getters below test for that before calling into the C
// functions, so null reads as EX_NONE, 0, STATUS_OK and an empty message.
class ScopedAStatus : public impl::ScopedAResource<AStatus, AStatus_delete> {
  public:
    explicit ScopedAStatus(AStatus* a = nullptr) : ScopedAResource(a) {}
    ScopedAStatus(ScopedAStatus&&) = default;
    ScopedAStatus& operator=(ScopedAStatus&&) = default;

    // A null status counts as OK.
    bool isOk() const { return get() == nullptr || AStatus_isOk(get()); }
    binder_exception_t getExceptionCode() const {
        return get() == nullptr ? EX_NONE : AStatus_getExceptionCode(get());
    }
    int32_t getServiceSpecificError() const {
        return get() == nullptr ? 0 : AStatus_getServiceSpecificError(get());
    }
    binder_status_t getStatus() const {
        return get() == nullptr ? STATUS_OK : AStatus_getStatus(get());
    }
    // The text belongs to the held status; copy it if it must outlive this wrapper or a later
    // set().
    const char* getMessage() const { return get() == nullptr ? "" : AStatus_getMessage(get()); }
    std::string getDescription() const {
        if (get() == nullptr) return "No error";
        const char* d = AStatus_getDescription(get());
        // Copied before the C string is given back below; a null description becomes an empty
        // string.
        std::string s = d != nullptr ? d : "";
        AStatus_deleteDescription(d);
        return s;
    }

    // Holds a status object, unlike a default-made wrapper, though isOk() is true for both.
    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromStatus(binder_status_t status) {
        return ScopedAStatus(AStatus_fromStatus(status));
    }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const char* message) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                             const char* message) {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
    }
};

// Keep it as long as a death callback is wanted: its end deletes the recipient that the links were
// made with.
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient, AIBinder_DeathRecipient_delete> {
  public:
    explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* a = nullptr)
        : ScopedAResource(a) {}
    ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&&) = default;
    ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&&) = default;
};

class ScopedAIBinder_Weak : public impl::ScopedAResource<AIBinder_Weak, AIBinder_Weak_delete> {
  public:
    explicit ScopedAIBinder_Weak(AIBinder_Weak* a = nullptr) : ScopedAResource(a) {}
    ScopedAIBinder_Weak(ScopedAIBinder_Weak&&) = default;
    ScopedAIBinder_Weak& operator=(ScopedAIBinder_Weak&&) = default;
    // Empty when there is no weak reference or the object has no strong one left.
    // AIBinder_Weak_promote returns a strong reference, which the result adopts without another
    // increment.
    SpAIBinder promote() const {
        return SpAIBinder(get() == nullptr ? nullptr : AIBinder_Weak_promote(get()));
    }
};

}  // namespace ndk
