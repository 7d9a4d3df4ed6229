// The host-side channel table (basic channel 0, logical channels 1-19), the channel operations
// of the secure element service and the OS-update mode taken from the answer-to-reset.
#include "halvane_module.h"

#include <ese_utils.h>

#include <algorithm>
#include <cstring>
#include <new>

using halvane::module;

namespace {

constexpr uint8_t kManageChannelOpen[] = {0x00, 0x70, 0x00, 0x00, 0x01};
constexpr uint8_t kSelectDefault[] = {0x00, 0xA4, 0x04, 0x00, 0x00};

uint8_t class_byte(int channel) {
    if (channel <= 3) return static_cast<uint8_t>(channel);
    return static_cast<uint8_t>(0x40 | (channel - 4));
}

// Points tx at a command of the library's own, as a plain transceive.
void set_tx(const uint8_t* apdu, size_t length) {
    tx = {const_cast<uint8_t*>(apdu), false, 255, static_cast<uint32_t>(length)};
}

bool generic_ok(int length, uint32_t status) {
    return length >= 0 && status == 0;
}

// Version byte at 4; the OS-update mode at 20 when the ATR is long enough and the version new
// enough. An ATR too short to hold the version byte changes nothing.
void apply_atr(const uint8_t* atr, int length) {
    halvane::Module& m = module();
    if (atr == nullptr || length < 5) return;
    m.version_byte = atr[4];
    if (length >= 21 && atr[4] >= 17) m.osu_mode = atr[20];
}

// A failed channel operation ends the session.
uint32_t fail(uint32_t status) {
    halvane::Module& m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.any_session_flag())
        halvane::do_close(status);
    else
        ALOGE("Session already closed, ignore close request");
    return status;
}

uint32_t open_channel(const std::vector<uint8_t>& aid, uint8_t p2, int* cNumber, uint8_t* respApdu,
                      int* rLen, bool isBasic) {
    halvane::Module& m = module();
    ALOGD("%s: enter, isBasic = %d", "openChannel", isBasic);
    if (rLen == nullptr) {
        ALOGE("rLen is null");
        return TEEC_ERROR_GENERIC;
    }
    if (respApdu == nullptr) {
        ALOGE("respApdu is null");
        return TEEC_ERROR_GENERIC;
    }
    if (cNumber == nullptr) {
        ALOGE("cNumber is null");
        return TEEC_ERROR_GENERIC;
    }
    if (aid.size() > halvane::kMaxAidLength) {
        ALOGE("%s: AID too long %zu max is %zu", "openChannel", aid.size(), halvane::kMaxAidLength);
        return TEEC_ERROR_GENERIC;
    }

    int channel = 0;
    if (isBasic) {
        if (m.channels[0].open) {
            ALOGE("Basic channel is already open");
            return TEEC_ERROR_GENERIC;
        }
        uint32_t result = halvane_open();
        if (result != 0) return result;
    } else {
        int max = getMaxSupportedChannels();
        m.max_channels = max;
        ALOGD("max supported channels - %d\n", max);
        bool free_entry = false;
        for (int i = 1; i < max && i < halvane::kChannelTableSize; ++i) {
            if (!m.channels[i].open) {
                free_entry = true;
                break;
            }
        }
        if (!free_entry) {
            ALOGE("max supported logical channels are already opened");
            return TEEC_ERROR_GENERIC;
        }
        uint32_t result = halvane_open();
        if (result != 0) return result;

        set_tx(kManageChannelOpen, sizeof kManageChannelOpen);
        uint32_t status = TEEC_ERROR_GENERIC;
        int n = halvane_transceive(&tx, &rx, &status);
        *rLen = n;
        if (status != 0) {
            ALOGE("%s: MC_OPEN send failed", "openChannel");
            return fail(status);
        }
        if (n == 3 && rApdu[1] == 0x90 && rApdu[2] == 0x00) {
            channel = rApdu[0];
        } else if (n == 3) {
            ALOGE("%s: MC_OPEN response is [%02X%02X%02X]", "openChannel", rApdu[0], rApdu[1],
                  rApdu[2]);
            return fail(TEEC_ERROR_GENERIC);
        } else if (n == 2 && rApdu[0] == 0x6A && rApdu[1] == 0x81) {
            ALOGE("%s: MC_OPEN response is 6A81", "openChannel");
            return fail(TEEC_ERROR_OUT_OF_MEMORY);
        } else {
            ALOGE("OpenChannel failed : MC_OPEN response len : %d", n);
            return fail(TEEC_ERROR_GENERIC);
        }
    }

    // SELECT by name: CLA A4 04 P2 Lc AID, and Le 00 after a non-empty AID.
    size_t length = aid.size() + 5 + (aid.empty() ? 0 : 1);
    uint8_t* select = new (std::nothrow) uint8_t[length];
    if (select == nullptr) {
        ALOGE("Unable to create tApdu");
        return fail(TEEC_ERROR_OUT_OF_MEMORY);
    }
    select[0] = static_cast<uint8_t>(channel);
    select[1] = 0xA4;
    select[2] = 0x04;
    select[3] = p2;
    select[4] = static_cast<uint8_t>(aid.size());
    if (!aid.empty()) {
        std::memcpy(select + 5, aid.data(), aid.size());
        select[length - 1] = 0x00;
    }
    if (channel >= m.max_channels || channel >= halvane::kChannelTableSize) {
        ALOGE("Invalid channel number :  %d", channel);
        delete[] select;
        return fail(TEEC_ERROR_GENERIC);
    }
    *cNumber = channel;
    select[0] = class_byte(channel);
    m.channels[channel].open = 1;

    set_tx(select, length);
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_transceive(&tx, &rx, &status);
    *rLen = n;
    delete[] select;
    set_tx(nullptr, 0);

    if (n >= 2 && status == 0) {
        if (respApdu != rApdu)
            std::memcpy(respApdu, rApdu, std::min<size_t>(n, HALVANE_MAX_RESPONSE_LEN));
        uint16_t sw = static_cast<uint16_t>(rApdu[n - 2] << 8 | rApdu[n - 1]);
        if (sw == 0x6A82 || sw == 0x6999) {
            ALOGE("Applet can't be selected");
            return TEEC_ERROR_ITEM_NOT_FOUND;
        }
        if (sw == 0x6985) {
            ALOGE("Condition of use not satisfied");
            return TEEC_ERROR_ITEM_NOT_FOUND;
        }
        if (!aid.empty())
            std::memcpy(m.channels[channel].aid, aid.data(), std::min<size_t>(aid.size(), 16));
        return 0;
    }
    if (status != 0) {
        ALOGE("transceive failed");
        return fail(status);
    }
    ALOGE("%s: SELECT response length error", "openChannel");
    return fail(TEEC_ERROR_GENERIC);
}

uint32_t close_channel(uint8_t channel) {
    halvane::Module& m = module();
    uint32_t status = TEEC_ERROR_GENERIC;
    ALOGD("%s: enter, channelNum = %u", "closeGPChannel", channel);
    if (channel >= m.max_channels || channel >= halvane::kChannelTableSize) {
        ALOGE("Channel number not consistent : %d", channel);
        return TEEC_ERROR_GENERIC;
    }
    if (!m.channels[channel].open) {
        ALOGE("%s: channel already closed", "closeGPChannel");
        return TEEC_ERROR_GENERIC;
    }
    uint8_t manage_close[4] = {class_byte(channel), 0x70, 0x80, channel};
    if (channel > 0)
        set_tx(manage_close, sizeof manage_close);
    else
        set_tx(kSelectDefault, sizeof kSelectDefault);
    int n = halvane_transceive(&tx, &rx, &status);
    set_tx(nullptr, 0);
    if (n < 1 || status != 0) {
        ALOGE("Close Channel failed ");
        if (status == 0) status = TEEC_ERROR_GENERIC;  // an empty answer is no success
        fail(status);
        return status;
    }
    if (n >= 2 && rApdu[n - 2] == 0x90 && rApdu[n - 1] == 0x00) {
        m.channels[channel].open = 0;
        if (allChannelsClosed()) halvane_close(status);
        return status;
    }
    ALOGE("Close Channel failed");
    return status;
}

}  // namespace

KV_EXPORT uint32_t openChannel(const std::vector<uint8_t>& aid, uint8_t p2, int* cNumber,
                               uint8_t* respApdu, int* rLen, bool isBasic) {
    std::lock_guard<std::mutex> channel(module().channel_lock);
    return open_channel(aid, p2, cNumber, respApdu, rLen, isBasic);
}

KV_EXPORT uint32_t transmitApdu(const std::vector<uint8_t>& apdu, bool flag, uint32_t parameter,
                                uint8_t* respApdu, int* rLen) {
    ALOGD("%s: enter", "transmitApdu");
    if (respApdu == nullptr) {
        ALOGE("respApdu is null");
        return TEEC_ERROR_GENERIC;
    }
    if (rLen == nullptr) {
        ALOGE("rLen is null");
        return TEEC_ERROR_GENERIC;
    }
    std::lock_guard<std::mutex> channel(module().channel_lock);
    uint32_t result = halvane_open();
    if (result != 0) return result;
    // Longer than any APDU: the exchange refuses it by its length.
    uint32_t length =
            static_cast<uint32_t>(std::min<size_t>(apdu.size(), HALVANE_MAX_APDU_LEN + 1));
    tx = {const_cast<uint8_t*>(apdu.data()), flag, parameter, length};
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_transceive(&tx, &rx, &status);
    *rLen = n;
    if (status != 0) {
        ALOGE("transmit failed !");
        return fail(status);
    }
    if (n < 2) {
        ALOGE("%s: eSE's response too short", "transmitApdu");
        return TEEC_ERROR_GENERIC;
    }
    if (respApdu != rApdu)
        std::memcpy(respApdu, rApdu, std::min<size_t>(n, HALVANE_MAX_RESPONSE_LEN));
    if (memsApducmp(apdu.data(), apdu.size(), kSelectDefault, sizeof kSelectDefault)) {
        ALOGD("Close basic channel detected");
        module().channels[0].open = 0;
        if (allChannelsClosed()) return halvane_close(0);
    }
    return 0;
}

KV_EXPORT uint32_t closeGPChannel(uint8_t channel) {
    std::lock_guard<std::mutex> lock(module().channel_lock);
    return close_channel(channel);
}

KV_EXPORT bool allChannelsClosed() {
    halvane::Module& m = module();
    for (int i = 0; i < m.max_channels && i < halvane::kChannelTableSize; ++i) {
        if (m.channels[i].open) {
            ALOGD("Channel number %d still open", i);
            return false;
        }
    }
    return true;
}

KV_EXPORT void resetChannelState() {
    halvane::Module& m = module();
    for (int i = 0; i < m.max_channels && i < halvane::kChannelTableSize; ++i) {
        if (m.channels[i].open.exchange(0) != 0) ALOGD("Channel number %d marked as closed", i);
    }
}

KV_EXPORT int getMaxSupportedChannels() {
    uint8_t version = module().version_byte;
    switch (eseGetVendorId()) {
        case 1:
            return version >= 0x20 && version <= 0xFE ? 5 : 4;
        case 2:
            return 4;
        default:
            return 20;
    }
}

KV_EXPORT int ese_init() {
    halvane::Module& m = module();
    if (m.context_initialised && m.session_open && m.ese_open) return 0;
    std::lock_guard<std::mutex> channel(m.channel_lock);
    uint32_t result = halvane_open();
    if (result != 0) {
        ALOGE("halvane_open failed");
        return static_cast<int>(result);
    }
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_generic(HALVANE_GENERIC_INTERFACE_RESET, 0, &rx, &status);
    if (!generic_ok(n, status)) {
        ALOGE("interface reset failed");
        return static_cast<int>(status);
    }
    if (eseGetVendorId() == 1) apply_atr(rApdu, n);
    return 0;
}

KV_EXPORT int ese_open() {
    halvane::Module& m = module();
    std::lock_guard<std::mutex> channel(m.channel_lock);
    if (halvane_open() != 0) {
        ALOGE("halvane_open failed");
        return 1;
    }
    // A second open must not end the session that the first one set up.
    if (m.channels[0].open) {
        ALOGE("open basic channel failed");
        return 1;
    }
    int number = 0;
    int length = 0;
    uint32_t result = open_channel({}, 0, &number, rApdu, &length, true);
    if (result == 0) return 0;
    ALOGE("open basic channel failed");
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.any_session_flag()) {
        if (halvane::do_close(result) != 0) ALOGE("halvane_close failed");
    } else {
        ALOGE("Session already closed, ignore close request");
    }
    return 1;
}

KV_EXPORT int ese_close() {
    std::lock_guard<std::mutex> channel(module().channel_lock);
    if (close_channel(0) == 0) return 0;
    ALOGE("close BasicChannel failed");
    return 1;
}

KV_EXPORT void updateOsMode(uint8_t* atr, int length) {
    apply_atr(atr, length);
}

KV_EXPORT bool isOsUpdateMode() {
    uint8_t mode = module().osu_mode;
    ALOGD("%s current OSU mode : %d", "getOsMode", mode);
    return mode == 2;
}

KV_EXPORT int updateOSUState(OsuState_t state) {
    std::lock_guard<std::mutex> channel(module().channel_lock);
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_generic(HALVANE_GENERIC_OSU_STATE, state, &rx, &status);
    if (generic_ok(n, status)) return 0;
    ALOGE("Unable to notify TEE of OSU state");
    return 1;
}

KV_EXPORT int resetOsUpdate() {
    std::lock_guard<std::mutex> channel(module().channel_lock);
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_generic(HALVANE_GENERIC_HARD_RESET, 0, &rx, &status);
    if (!generic_ok(n, status)) {
        ALOGE("HARD_RESET failed");
        return 1;
    }
    status = TEEC_ERROR_GENERIC;
    n = halvane_generic(HALVANE_GENERIC_GET_ATR, 0, &rx, &status);
    if (!generic_ok(n, status)) {
        ALOGE("getATR failed");
        return 1;
    }
    apply_atr(rApdu, n);
    status = TEEC_ERROR_GENERIC;
    n = halvane_generic(HALVANE_GENERIC_SET_IFS, 0, &rx, &status);
    if (!generic_ok(n, status)) {
        ALOGE("set IFS failed");
        return 1;
    }
    return 0;
}
