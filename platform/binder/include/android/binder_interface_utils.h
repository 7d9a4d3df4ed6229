// Base classes of binder interfaces in class form: shared ownership, the interface, its stub
// (local object) and its proxy (remote object).
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <memory>
#include <mutex>

namespace ndk {

// Objects owned through std::shared_ptr, able to hand out a shared reference to themselves.
class SharedRefBase {
  public:
    SharedRefBase() = default;
    virtual ~SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;

    // A shared reference to this object. An object made with plain new becomes owned by the
    // first call.
    template <typename T>
    std::shared_ptr<T> ref() {
        std::lock_guard<std::mutex> lock(mRefMutex);
        std::shared_ptr<SharedRefBase> thiz = mThis.lock();
        if (thiz == nullptr && !mOwned) {
            thiz = std::shared_ptr<SharedRefBase>(this);
            mThis = thiz;
            mOwned = true;
        }
        return std::static_pointer_cast<T>(thiz);
    }
    template <typename T>
    std::shared_ptr<const T> ref() const {
        return const_cast<SharedRefBase*>(this)->ref<T>();
    }

    template <typename T, typename... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        T* t = new T(std::forward<Args>(args)...);
        return t->template ref<T>();
    }

  private:
    std::mutex mRefMutex;
    std::weak_ptr<SharedRefBase> mThis;
    bool mOwned = false;
};

// The base of every interface.
class ICInterface : public SharedRefBase {
  public:
    ICInterface() = default;
    ~ICInterface() override = default;

    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // Defines the binder class of an interface whose local objects are ICInterface objects:
    // user data keeps a shared reference to the object; dump and shell commands forward to it.
    static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                       AIBinder_Class_onTransact onTransact);

    // The local object behind a binder of such a class, or null.
    static std::shared_ptr<ICInterface> asInterface(AIBinder* binder);

  private:
    struct ICInterfaceData {
        std::shared_ptr<ICInterface> interface;
    };
    static void* onCreate(void* args);
    static void onDestroy(void* userData);
    static binder_status_t onDump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);
    static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                              const char** argv, uint32_t argc);
};

inline AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor,
                                                AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz =
            AIBinder_Class_define(interfaceDescriptor, onCreate, onDestroy, onTransact);
    if (clazz == nullptr) return nullptr;
    AIBinder_Class_setOnDump(clazz, onDump);
    AIBinder_Class_setHandleShellCommand(clazz, handleShellCommand);
    return clazz;
}

inline std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    void* userData = AIBinder_getUserData(binder);
    if (userData == nullptr) return nullptr;
    return static_cast<ICInterfaceData*>(userData)->interface;
}

inline void* ICInterface::onCreate(void* args) {
    std::shared_ptr<ICInterface> interface = static_cast<ICInterface*>(args)->ref<ICInterface>();
    return new ICInterfaceData{interface};
}

inline void ICInterface::onDestroy(void* userData) {
    delete static_cast<ICInterfaceData*>(userData);
}

inline binder_status_t ICInterface::onDump(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs) {
    std::shared_ptr<ICInterface> interface = asInterface(binder);
    if (interface == nullptr) return STATUS_DEAD_OBJECT;
    return interface->dump(fd, args, numArgs);
}

inline binder_status_t ICInterface::handleShellCommand(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc) {
    std::shared_ptr<ICInterface> interface = asInterface(binder);
    if (interface == nullptr) return STATUS_DEAD_OBJECT;
    return interface->handleShellCommand(in, out, err, argv, argc);
}

// The stub base: the local binder is made on the first asBinder and again whenever the weak
// reference to it can no longer be promoted.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() = default;
    ~BnCInterface() override = default;

    SpAIBinder asBinder() override final {
        std::lock_guard<std::mutex> lock(mMutex);
        SpAIBinder binder = mWeakBinder.promote();
        if (binder.get() == nullptr) {
            binder = createBinder();
            mWeakBinder.set(AIBinder_Weak_new(binder.get()));
        }
        return binder;
    }
    bool isRemote() override final { return false; }

  protected:
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex mMutex;
    ScopedAIBinder_Weak mWeakBinder;
};

// The proxy base: holds one strong reference to the remote binder.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    explicit BpCInterface(const SpAIBinder& binder) : mBinder(binder) {}
    ~BpCInterface() override = default;

    SpAIBinder asBinder() override final { return mBinder; }
    bool isRemote() override final { return AIBinder_isRemote(mBinder.get()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return AIBinder_dump(asBinder().get(), fd, args, numArgs);
    }

  private:
    SpAIBinder mBinder;
};

}  // namespace ndk
