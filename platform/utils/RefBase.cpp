#include <utils/RefBase.h>

#include <atomic>

namespace android {

namespace {
// The strong count before the first strong reference: tells "never referenced" from "released".
constexpr int32_t kInitialStrongValue = 1 << 28;
}  // namespace

class RefBase::weakref_impl : public RefBase::weakref_type {
  public:
    explicit weakref_impl(RefBase* base) : mBase(base) {}

    std::atomic<int32_t> mStrong{kInitialStrongValue};
    std::atomic<int32_t> mWeak{0};
    RefBase* const mBase;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    // Without weak references left (or when never strongly referenced) the record goes with the
    // object; otherwise the last decWeak frees it.
    int32_t strong = mRefs->mStrong.load(std::memory_order_relaxed);
    if (strong == kInitialStrongValue || mRefs->mWeak.load(std::memory_order_relaxed) == 0) {
        delete mRefs;
    }
}

void RefBase::incStrong(const void* id) const {
    mRefs->incWeak(id);
    int32_t c = mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
    if (c != kInitialStrongValue) return;
    mRefs->mStrong.fetch_sub(kInitialStrongValue, std::memory_order_relaxed);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::decStrong(const void* id) const {
    weakref_impl* refs = mRefs;
    int32_t c = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    if (c == 1) {
        const_cast<RefBase*>(this)->onLastStrongRef(id);
        // Keep the record alive across the deletion: the object's weak reference is dropped
        // below, after the destructor has looked at the counts.
        delete this;
    }
    refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const {
    return mRefs->mStrong.load(std::memory_order_relaxed);
}

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const {
    return mRefs;
}

void RefBase::onFirstRef() {}
void RefBase::onLastStrongRef(const void*) {}
bool RefBase::onIncStrongAttempted(uint32_t, const void*) {
    return false;
}
void RefBase::onLastWeakRef(const void*) {}

RefBase* RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl*>(this)->mBase;
}

void RefBase::weakref_type::incWeak(const void*) {
    static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void* id) {
    auto* impl = static_cast<weakref_impl*>(this);
    int32_t c = impl->mWeak.fetch_sub(1, std::memory_order_acq_rel);
    if (c != 1) return;
    if (impl->mStrong.load(std::memory_order_relaxed) == kInitialStrongValue) {
        // Never strongly referenced: the last weak reference owns the object.
        impl->mBase->onLastWeakRef(id);
        delete impl->mBase;
    } else {
        // The object is gone (its destructor saw a weak count above 0): free the record.
        delete impl;
    }
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
    auto* impl = static_cast<weakref_impl*>(this);
    incWeak(id);
    int32_t c = impl->mStrong.load(std::memory_order_relaxed);
    while (c > 0 && c != kInitialStrongValue) {
        if (impl->mStrong.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) return true;
    }
    if (c == kInitialStrongValue) {
        c = impl->mStrong.fetch_add(1, std::memory_order_relaxed);
        if (c == kInitialStrongValue) {
            impl->mStrong.fetch_sub(kInitialStrongValue, std::memory_order_relaxed);
            impl->mBase->onFirstRef();
        }
        return true;
    }
    decWeak(id);
    return false;
}

int32_t RefBase::weakref_type::getWeakCount() const {
    return static_cast<const weakref_impl*>(this)->mWeak.load(std::memory_order_relaxed);
}

}  // namespace android
