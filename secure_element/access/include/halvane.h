// Secure element access library: the session with the eSE trusted application, APDU exchange,
// the generic commands, basic and logical channels and OS-update mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kv_export.h"

// APDU buffer descriptor. For a request, length is the number of bytes in data; for a response,
// the capacity of data. A set flag sends the request with the transceive-with-value command.
struct EseSgBuffer {
    uint8_t* data;
    bool flag;
    uint32_t parameter;
    uint32_t length;
};
static_assert(offsetof(EseSgBuffer, data) == 0);
static_assert(offsetof(EseSgBuffer, flag) == 8);
static_assert(offsetof(EseSgBuffer, parameter) == 12);
static_assert(offsetof(EseSgBuffer, length) == 16);
static_assert(sizeof(EseSgBuffer) == 24);

enum HALVANE_Cmd_Generic_Tag : uint32_t {
    HALVANE_GENERIC_GET_ATR = 0,
    HALVANE_GENERIC_INTERFACE_RESET = 1,  // answers the answer-to-reset too
    HALVANE_GENERIC_HARD_RESET = 2,
    HALVANE_GENERIC_SET_IFS = 3,
    HALVANE_GENERIC_OSU_STATE = 4,
};

// OS-update state handed to the trusted application; the values are the calling service's.
enum OsuState_t : uint32_t {
    OSU_STATE_NONE = 0,
    OSU_STATE_STARTED = 1,
    OSU_STATE_COMPLETED = 2,
};

constexpr uint32_t HALVANE_MAX_APDU_LEN = 65546;
constexpr uint32_t HALVANE_MAX_RESPONSE_LEN = 65539;

extern KV_EXPORT uint8_t rApdu[HALVANE_MAX_RESPONSE_LEN];
extern KV_EXPORT EseSgBuffer rx;
extern KV_EXPORT EseSgBuffer tx;

// Session and exchange.
KV_EXPORT uint32_t halvane_open();
KV_EXPORT uint32_t halvane_close(uint32_t status);
KV_EXPORT int halvane_transceive(EseSgBuffer* request, EseSgBuffer* response, uint32_t* status);
KV_EXPORT int halvane_generic(HALVANE_Cmd_Generic_Tag type, uint32_t value, EseSgBuffer* response,
                              uint32_t* status);
KV_EXPORT uint32_t halvane_getATR(uint8_t* atr, uint32_t* length);
KV_EXPORT bool isSELinkActive();
// Sends apdu and copies the answer into response. *response_length is the number of bytes
// copied: a whole answer with its status word, or -1 when the exchange failed, the answer has no
// status word or it does not fit in response_capacity bytes (nothing is copied then).
KV_EXPORT void prepare_and_do_transceive(const uint8_t* apdu, int length, uint8_t* response,
                                         int response_capacity, bool flag, int* response_length);
KV_EXPORT int ese_cold_reset();
KV_EXPORT int do_cold_reset_protection(bool enable);

// Byte helpers.
KV_EXPORT void print_text(const char* label, const uint8_t* data, int length);
KV_EXPORT size_t memscpy(void* destination, size_t destination_size, const void* source,
                         size_t source_size);
KV_EXPORT bool memsApducmp(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length);

// Channels and OS-update mode.
KV_EXPORT uint32_t openChannel(const std::vector<uint8_t>& aid, uint8_t p2, int* cNumber,
                               uint8_t* respApdu, int* rLen, bool isBasic);
KV_EXPORT uint32_t transmitApdu(const std::vector<uint8_t>& apdu, bool flag, uint32_t parameter,
                                uint8_t* respApdu, int* rLen);
KV_EXPORT uint32_t closeGPChannel(uint8_t channel);
KV_EXPORT bool allChannelsClosed();
KV_EXPORT void resetChannelState();
KV_EXPORT int getMaxSupportedChannels();
KV_EXPORT int ese_init();
KV_EXPORT int ese_open();
KV_EXPORT int ese_close();
KV_EXPORT void updateOsMode(uint8_t* atr, int length);
KV_EXPORT bool isOsUpdateMode();
KV_EXPORT int updateOSUState(OsuState_t state);
KV_EXPORT int resetOsUpdate();

// Payment-key attestation request.
// The public key as the caller hands it over: bytes 4-35 X, 36-67 Y of a P-256 point.
struct tolvo_ecc_pubkey_t {
    uint8_t bytes[68];
};
static_assert(sizeof(tolvo_ecc_pubkey_t) == 68);
// Capacity of the request line, terminator included: "deviceModel=" (12), a device model of at
// most 91, "&" (1), a query of at most 1023, "&sign=" (6) and at most 96 characters of sign.
constexpr size_t ECC_SIGN_REQUEST_CAPACITY = 1230;
// Writes the signed request line into out, which must hold ECC_SIGN_REQUEST_CAPACITY bytes. When
// the signing service is missing or fails, out receives the empty string.
KV_EXPORT void ecc_sign_pubkey_cplc(tolvo_ecc_pubkey_t* key, char* out);

// Base64 (RFC 4648, standard alphabet). base64_encode writes 4 characters per started group of
// 3 bytes and a NUL, and returns the characters written (-1 for bad arguments). base64_decode
// writes at most 3 bytes per 4 characters of text and returns their number, or -1 at the first
// character outside the alphabet (blanks and line breaks are skipped).
extern "C" KV_EXPORT int base64_encode(const uint8_t* data, size_t length, char* out);
extern "C" KV_EXPORT int base64_decode(const char* text, char* out);

