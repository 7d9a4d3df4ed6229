// The driver both stub fuzzers share: one input becomes one in-process transaction on a stub.
// Input: 4 bytes selecting the code, 1 byte of options (bit 0: write the right interface token
// first), then the parcel's bytes.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Mostly a code below own_codes (the interface's own codes and a few past them), sometimes one of
// the two codes at the top of the user range, sometimes any code.
inline int fuzz_stub_transaction(AIBinder* binder, uint32_t own_codes, const uint8_t* data,
                                 size_t size) {
    if (size < 5) return 0;
    uint32_t selector;
    std::memcpy(&selector, data, sizeof selector);
    const uint32_t choices = own_codes + 2;
    transaction_code_t code = (selector & 0x80000000u) != 0        ? selector & 0x7fffffffu
                              : (selector % choices) == own_codes     ? 0xfffffe
                              : (selector % choices) == own_codes + 1 ? 0xffffff
                                                                      : selector % choices;
    bool with_token = (data[4] & 1) != 0;
    data += 5;
    size -= 5;

    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(binder, &in) != STATUS_OK) return 0;
    std::vector<uint8_t> bytes;
    if (with_token) {
        bytes.resize(static_cast<size_t>(AParcel_getDataSize(in)));
        AParcel_marshal(in, bytes.data(), 0, bytes.size());
    }
    bytes.insert(bytes.end(), data, data + size);
    AParcel_unmarshal(in, bytes.data(), bytes.size());
    AParcel* out = nullptr;
    AIBinder_transact(binder, code, &in, &out, FLAG_PRIVATE_VENDOR);
    AParcel_delete(out);
    return 0;
}
