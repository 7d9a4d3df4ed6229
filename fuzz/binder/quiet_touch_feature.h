// A touch feature service object that answers every method plainly, for the targets that host
// one in the fuzzing process.
#pragma once

#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeature.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_binder {

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;

// Answers every method plainly; the callback is kept for the length of the call only.
class QuietTouchFeature : public BnTouchFeature {
  public:
    // The integer getters hand the mode back and ignore the first argument, so mode 5 answers 5.
    ScopedAStatus getModeCurValue(int32_t, int32_t m, int32_t* r) override { return set(r, m); }
    ScopedAStatus getModeDefaultValue(int32_t, int32_t m, int32_t* r) override { return set(r, m); }
    ScopedAStatus getModeMaxValue(int32_t, int32_t m, int32_t* r) override { return set(r, m); }
    ScopedAStatus getModeMinValue(int32_t, int32_t m, int32_t* r) override { return set(r, m); }
    // Id 1 with mode 3 answers {1, 3, 0, 0}. Mode 77 is the one that ends in a service-specific
    // error, which lets an input reach the error reply as well.
    ScopedAStatus getModeValue(int32_t id, int32_t m, std::vector<int32_t>* r) override {
        *r = {id, m, 0, 0};
        return m == 77 ? ScopedAStatus::fromServiceSpecificError(-1) : ScopedAStatus::ok();
    }
    ScopedAStatus getTouchEvent(std::string* r) override {
        *r = "event";
        return ScopedAStatus::ok();
    }
    ScopedAStatus modeReset(int32_t, int32_t m, int32_t* r) override { return set(r, m); }
    // The result is the number of values that arrived, not the count declared beside them: a count
    // of 3 with five values answers 5. Counts above 127 are refused before r is written; negative
    // ones pass.
    ScopedAStatus setModeLongValue(int32_t, int32_t, int32_t count, const std::vector<int32_t>& v,
                                   int32_t* r) override {
        if (count > 127) return ScopedAStatus::fromExceptionCode(-38);
        return set(r, static_cast<int32_t>(v.size()));
    }
    ScopedAStatus setModeValue(int32_t, int32_t, int32_t value, int32_t* r) override {
        return set(r, value);
    }
    // Ids below 2, negative ones included, answer "0"; from 2 up the call fails and r is left as
    // it was.
    ScopedAStatus getModeCurValueString(int32_t id, int32_t, std::string* r) override {
        if (id >= 2) return ScopedAStatus::fromServiceSpecificError(-1);
        *r = "0";
        return ScopedAStatus::ok();
    }
    // The list's contents don't matter, only whether it is empty, so both an empty and a non-empty
    // string can be sent back.
    ScopedAStatus getModeWhiteList(int32_t, const std::vector<int32_t>& ids,
                                   std::string* r) override {
        *r = ids.empty() ? "" : "{}";
        return ScopedAStatus::ok();
    }
    // Uses both the name and the callback in the answer: "fuzz" gives 4 with a null callback and 5
    // with a real one. Nothing is recorded, so unregisterCallback gives the same answer whether or
    // not a registration came before it.
    ScopedAStatus registerCallback(int32_t, const std::shared_ptr<ITouchFeatureCallback>& cb,
                                   const std::string& name, int32_t* r) override {
        return set(r, static_cast<int32_t>(name.size()) + (cb ? 1 : 0));
    }
    ScopedAStatus unregisterCallback(int32_t, const std::shared_ptr<ITouchFeatureCallback>& cb,
                                     const std::string& name, int32_t* r) override {
        return set(r, static_cast<int32_t>(name.size()) + (cb ? 1 : 0));
    }

  private:
    // Writes through r unchecked, so callers must pass a valid pointer. It is static as the class
    // holds no state: each answer depends on the call's arguments alone.
    static ScopedAStatus set(int32_t* r, int32_t v) {
        *r = v;
        return ScopedAStatus::ok();
    }
};

}  // namespace fuzz_binder
