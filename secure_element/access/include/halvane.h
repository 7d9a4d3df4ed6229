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
