/*
 * Imitates the eSE library in memory: the three C functions work on one shared State, which the
 * functions in seravo_fake prepare and inspect. A power switch or request first uses up a pending
 * injected failure, is then recorded with its result under the mutex, and reaches the observer
 * once the mutex is free. The state lasts for the process, so reset separates one test from the
 * next.
 */
#include <ese_utils.h>
#include <kv_export.h>
#include <seravo_fake.h>

#include <deque>
#include <mutex>

namespace {

// The times fields count the failures still to come, and a result field is read only while its
// count is above 0. Switching on and switching off have separate counts, so a failure set for one
// leaves the other alone.
struct State {
    std::mutex mutex;
    int vendor = 1;
    bool powered = false;
    int fail_on_times = 0, fail_on_result = 0;
    int fail_off_times = 0, fail_off_result = 0;
    int fail_ioctl_times = 0, fail_ioctl_result = 0;
    std::deque<seravo_fake::Call> calls;  // the newest kCallLimit
    std::function<void(const seravo_fake::Call&)> observer;
};

State& state() {
    static State s;
    return s;
}

// Under the state's mutex.
void record(State& s, const seravo_fake::Call& call) {
    // Dropping the oldest call before adding keeps the queue from growing past kCallLimit.
    if (s.calls.size() >= seravo_fake::kCallLimit) s.calls.pop_front();
    s.calls.push_back(call);
}

// The observer is copied under the lock and called without it. The mutex is not recursive, so an
// observer that asked for powered() or made another request would otherwise deadlock.
void notify(const seravo_fake::Call& call) {
    std::function<void(const seravo_fake::Call&)> observer;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        observer = state().observer;
    }
    if (observer && call.result == 0) observer(call);
}

}  // namespace

namespace seravo_fake {

KV_EXPORT void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.vendor = 1;
    s.powered = false;
    s.fail_on_times = s.fail_off_times = s.fail_ioctl_times = 0;
    s.calls.clear();
    s.observer = nullptr;
}

KV_EXPORT void set_vendor_id(int id) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().vendor = id;
}

// Replaces the count and result set earlier for the same direction; the counts do not add up.
KV_EXPORT void fail_power(bool on, int result, int times) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    (on ? s.fail_on_times : s.fail_off_times) = times;
    (on ? s.fail_on_result : s.fail_off_result) = result;
}

KV_EXPORT void fail_ioctl(int result, int times) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail_ioctl_times = times;
    s.fail_ioctl_result = result;
}

KV_EXPORT bool powered() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().powered;
}

KV_EXPORT std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return {state().calls.begin(), state().calls.end()};
}

KV_EXPORT void set_observer(std::function<void(const Call&)> observer) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().observer = std::move(observer);
}

}  // namespace seravo_fake

extern "C" {

KV_EXPORT int eseGetVendorId(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The vendor number is recorded as the call's result. There is no notify here, so the observer
    // does not see this query.
    record(s, {seravo_fake::Call::GetVendorId, 0, 0, s.vendor});
    return s.vendor;
}

KV_EXPORT int eseSetPower(bool on) {
    State& s = state();
    seravo_fake::Call call{seravo_fake::Call::SetPower, on ? 1u : 0u, 0, 0};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A reference, so that the decrement below reaches the counter of the chosen direction.
        int& times = on ? s.fail_on_times : s.fail_off_times;
        if (times > 0) {
            --times;
            call.result = on ? s.fail_on_result : s.fail_off_result;
        } else {
            // Changed only on this branch: an injected failure leaves the power state as it was.
            s.powered = on;
        }
        record(s, call);
    }
    // Must stay outside the block above, because notify takes the same mutex.
    notify(call);
    return call.result;
}

KV_EXPORT int eseIoctl(uint32_t request, uint8_t arg) {
    State& s = state();
    seravo_fake::Call call{seravo_fake::Call::Ioctl, request, arg, 0};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The power state is not consulted, so a request can succeed while the eSE is off.
        if (s.fail_ioctl_times > 0) {
            --s.fail_ioctl_times;
            call.result = s.fail_ioctl_result;
        }
        record(s, call);
    }
    notify(call);
    return call.result;
}

}  // extern "C"
