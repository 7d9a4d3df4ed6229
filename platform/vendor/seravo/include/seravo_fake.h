// Control side of the eSE utility library fake: vendor number, injected failures, the record
// of calls and an observer (the secure element simulator follows power and resets through it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace seravo_fake {

struct Call {
    enum Kind { GetVendorId, SetPower, Ioctl } kind;
    uint32_t request;  // Ioctl: request code; SetPower: 1 on, 0 off
    uint8_t arg;       // Ioctl: argument
    int result;
};

// Forgets calls, injections and the observer; vendor 1, powered off.
void reset();
void set_vendor_id(int id);
// The next `times` power switches to `on` fail with `result`.
void fail_power(bool on, int result = -1, int times = 1);
// The next `times` requests fail with `result`.
void fail_ioctl(int result = -1, int times = 1);
bool powered();
// The newest kCallLimit calls, oldest first (a long run, a fuzzer's, does not grow without bound).
constexpr size_t kCallLimit = 4096;
std::vector<Call> calls();
// Called after every successful power switch or request, outside the fake's lock.
void set_observer(std::function<void(const Call&)> observer);

}  // namespace seravo_fake
