// Module state of the library and the functions its parts share (not exported).
#pragma once

#include "halvane.h"

#include <android/log.h>
#include <tee_client_api.h>

#include <atomic>
#include <mutex>

#define HALVANE_TAG "Halvane-HAL"
#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, HALVANE_TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, HALVANE_TAG, __VA_ARGS__)

namespace halvane {

constexpr uint32_t kCmdTransceive = 0x10000000;
constexpr uint32_t kCmdOpen = 0x10000001;
constexpr uint32_t kCmdClose = 0x10000002;
constexpr uint32_t kCmdTransceiveValue = 0x10000003;
constexpr uint32_t kCmdGeneric = 0x20000000;

constexpr uint32_t kTypesTransceive = 0xED;
constexpr uint32_t kTypesTransceiveValue = 0x1ED;
constexpr uint32_t kTypesGeneric = 0xE1;
static_assert(kTypesTransceive == TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT,
                                                   TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_NONE,
                                                   TEEC_NONE));
static_assert(kTypesTransceiveValue == TEEC_PARAM_TYPES(TEEC_MEMREF_PARTIAL_INPUT,
                                                        TEEC_MEMREF_PARTIAL_OUTPUT,
                                                        TEEC_VALUE_INPUT, TEEC_NONE));
static_assert(kTypesGeneric ==
              TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_PARTIAL_OUTPUT, TEEC_NONE, TEEC_NONE));

constexpr TEEC_Result kWtxTimeout = 0x80003001;
constexpr uint32_t kColdResetRequest = 0xC010E908;
constexpr int kChannelTableSize = 20;
constexpr uint32_t kMaxAtrLength = 33;  // the longest answer-to-reset ISO/IEC 7816-3 allows
constexpr size_t kMaxAidLength = 255;   // Lc is one byte

struct ChannelEntry {
    std::atomic<uint8_t> open{0};
    uint8_t aid[16] = {};
};

struct Module {
    // The module mutex: held by every exchange and around the close sequence.
    std::mutex mutex;
    // One channel operation at a time: the shared tx, rx and rApdu belong to its holder. Taken
    // before the module mutex, never inside it.
    std::mutex channel_lock;

    std::atomic<bool> context_initialised{false};
    std::atomic<bool> session_open{false};
    std::atomic<bool> ese_open{false};
    std::atomic<bool> powered{false};
    TEEC_Result last_result = TEEC_SUCCESS;

    TEEC_Context context{};
    TEEC_Session session{};
    TEEC_Operation operation{};
    uint32_t return_origin = 0;
    TEEC_SharedMemory request_memory{};
    TEEC_SharedMemory response_memory{};

    ChannelEntry channels[kChannelTableSize];
    std::atomic<int> max_channels{kChannelTableSize};
    std::atomic<uint8_t> version_byte{0xFF};
    std::atomic<uint8_t> osu_mode{0};

    bool any_session_flag() const { return context_initialised || session_open || ese_open; }
};

Module& module();

// The close sequence; the caller holds the module mutex.
uint32_t do_close(uint32_t cause);
// halvane_transceive and halvane_generic without taking the module mutex.
int transceive_locked(EseSgBuffer* request, EseSgBuffer* response, uint32_t* status);
int generic_locked(HALVANE_Cmd_Generic_Tag type, uint32_t value, EseSgBuffer* response,
                   uint32_t* status);
// Logs a command APDU by its header and length, a response by its status word and length.
void log_command(const char* label, const uint8_t* apdu, size_t length);
void log_response(const char* label, const uint8_t* response, size_t length);

}  // namespace halvane
