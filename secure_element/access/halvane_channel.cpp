// The host-side channel table (basic channel 0, logical channels 1-19), the channel operations
// of the secure element service and the OS-update mode taken from the answer-to-reset.
#include "halvane_module.h"

#include <ese_utils.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

using halvane::module;

namespace {

constexpr uint8_t kManageChannelOpen[] = {0x00, 0x70, 0x00, 0x00, 0x01};
constexpr uint8_t kSelectDefault[] = {0x00, 0xA4, 0x04, 0x00, 0x00};

// APDU bytes of the channel commands.
constexpr uint8_t kInsManageChannel = 0x70;
constexpr uint8_t kP1ManageChannelClose = 0x80;
constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kP1SelectByName = 0x04;
constexpr size_t kSelectHeaderLength = 5;  // CLA INS P1 P2 Lc
constexpr int kStatusWordLength = 2;
constexpr int kManageChannelAnswerLength = 3;  // channel number, SW1, SW2
constexpr size_t kAidRecordLength = sizeof(halvane::ChannelEntry::aid);

// Status words the channel operations tell apart.
constexpr uint16_t kSwSuccess = 0x9000;
constexpr uint16_t kSwNoChannelLeft = 0x6A81;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwSelectFailed = 0x6999;
constexpr uint16_t kSwConditionsOfUse = 0x6985;

// Class bytes: channels 1-3 in the first interindustry class, 4-19 in the further one.
constexpr int kLastFirstClassChannel = 3;
constexpr int kFirstFurtherClassChannel = 4;
constexpr uint8_t kFurtherClassBase = 0x40;

uint8_t class_byte(int channel) {
    if (channel <= kLastFirstClassChannel) return static_cast<uint8_t>(channel);
    return static_cast<uint8_t>(kFurtherClassBase | (channel - kFirstFurtherClassChannel));
}

// The channel a class byte names: bits 1-2 in the first interindustry class, 4 + bits 1-4 in
// the further one (bit 7 set). Always below the table size.
constexpr uint8_t kFirstClassChannelBits = 0x03;
constexpr uint8_t kFurtherClassChannelBits = 0x0F;
static_assert(kFirstFurtherClassChannel + kFurtherClassChannelBits < halvane::kChannelTableSize);
int channel_of_class(uint8_t cla) {
    if ((cla & kFurtherClassBase) != 0)
        return kFirstFurtherClassChannel + (cla & kFurtherClassChannelBits);
    return cla & kFirstClassChannelBits;
}

// The status word at the end of a response of n bytes in rApdu (n at least 2).
uint16_t status_word(int n) {
    return static_cast<uint16_t>(rApdu[n - 2] << 8 | rApdu[n - 1]);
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
constexpr int kAtrVersionIndex = 4;
constexpr int kAtrOsuModeIndex = 20;
constexpr uint8_t kFirstVersionWithOsuMode = 17;
void apply_atr(const uint8_t* atr, int length) {
    halvane::Module& m = module();
    if (atr == nullptr || length <= kAtrVersionIndex) return;
    m.version_byte = atr[kAtrVersionIndex];
    if (length > kAtrOsuModeIndex && atr[kAtrVersionIndex] >= kFirstVersionWithOsuMode)
        m.osu_mode = atr[kAtrOsuModeIndex];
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

// SELECT by name: CLA A4 04 P2 Lc AID, and Le 00 after a non-empty AID. Empty when the memory
// for it cannot be had.
std::vector<uint8_t> build_select(uint8_t cla, const std::vector<uint8_t>& aid, uint8_t p2) {
    std::vector<uint8_t> select;
    try {
        select.reserve(kSelectHeaderLength + aid.size() + 1);
    } catch (const std::bad_alloc&) {
        return {};
    }
    select = {cla, kInsSelect, kP1SelectByName, p2, static_cast<uint8_t>(aid.size())};
    if (!aid.empty()) {
        select.insert(select.end(), aid.begin(), aid.end());
        select.push_back(0x00);
    }
    return select;
}

// Asks the card for a logical channel with MANAGE CHANNEL open. Returns 0 with the channel's
// number, or the failure status after the session was ended.
uint32_t open_logical_channel(int* channel, int* rLen) {
    halvane::Module& m = module();
    set_tx(kManageChannelOpen, sizeof kManageChannelOpen);
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_transceive(&tx, &rx, &status);
    set_tx(nullptr, 0);
    *rLen = n;
    if (status != 0) {
        ALOGE("%s: MC_OPEN send failed", "openChannel");
        return fail(status);
    }
    if (n == kManageChannelAnswerLength && status_word(n) == kSwSuccess) {
        // The card must hand out a logical channel that exists and that nobody holds.
        int number = rApdu[0];
        if (number == 0 || number >= m.max_channels || number >= halvane::kChannelTableSize ||
            m.channels[number].open) {
            ALOGE("Invalid channel number :  %d", number);
            return fail(TEEC_ERROR_GENERIC);
        }
        *channel = number;
        return 0;
    }
    if (n == kManageChannelAnswerLength) {
        ALOGE("%s: MC_OPEN response is [%02X%02X%02X]", "openChannel", rApdu[0], rApdu[1],
              rApdu[2]);
        return fail(TEEC_ERROR_GENERIC);
    }
    if (n == kStatusWordLength && status_word(n) == kSwNoChannelLeft) {
        ALOGE("%s: MC_OPEN response is 6A81", "openChannel");
        return fail(TEEC_ERROR_OUT_OF_MEMORY);
    }
    ALOGE("OpenChannel failed : MC_OPEN response len : %d", n);
    return fail(TEEC_ERROR_GENERIC);
}

// Selects the applet on an open channel and marks the channel's entry open (a refused SELECT
// leaves it open: the channel stays open on the card until the caller closes it).
uint32_t select_applet(int channel, const std::vector<uint8_t>& aid, uint8_t p2, int* cNumber,
                       uint8_t* respApdu, int* rLen) {
    halvane::Module& m = module();
    std::vector<uint8_t> select = build_select(class_byte(channel), aid, p2);
    if (select.empty()) {
        ALOGE("Unable to create tApdu");
        return fail(TEEC_ERROR_OUT_OF_MEMORY);
    }
    if (channel >= m.max_channels || channel >= halvane::kChannelTableSize) {
        ALOGE("Invalid channel number :  %d", channel);
        return fail(TEEC_ERROR_GENERIC);
    }
    *cNumber = channel;
    m.channels[channel].open = 1;

    set_tx(select.data(), select.size());
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_transceive(&tx, &rx, &status);
    set_tx(nullptr, 0);
    *rLen = n;

    if (n >= kStatusWordLength && status == 0) {
        if (respApdu != rApdu)
            std::memcpy(respApdu, rApdu, std::min<size_t>(n, HALVANE_MAX_RESPONSE_LEN));
        uint16_t sw = status_word(n);
        if (sw == kSwFileNotFound || sw == kSwSelectFailed) {
            ALOGE("Applet can't be selected");
            return TEEC_ERROR_ITEM_NOT_FOUND;
        }
        if (sw == kSwConditionsOfUse) {
            ALOGE("Condition of use not satisfied");
            return TEEC_ERROR_ITEM_NOT_FOUND;
        }
        if (!aid.empty())
            std::memcpy(m.channels[channel].aid, aid.data(),
                        std::min(aid.size(), kAidRecordLength));
        return 0;
    }
    if (status != 0) {
        ALOGE("transceive failed");
        return fail(status);
    }
    ALOGE("%s: SELECT response length error", "openChannel");
    return fail(TEEC_ERROR_GENERIC);
}

// Finds room for a logical channel in the table under the vendor's maximum.
bool logical_channel_free() {
    halvane::Module& m = module();
    int max = getMaxSupportedChannels();
    m.max_channels = max;
    ALOGD("max supported channels - %d\n", max);
    for (int i = 1; i < max && i < halvane::kChannelTableSize; ++i)
        if (!m.channels[i].open) return true;
    return false;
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
        if (!logical_channel_free()) {
            ALOGE("max supported logical channels are already opened");
            return TEEC_ERROR_GENERIC;
        }
        uint32_t result = halvane_open();
        if (result != 0) return result;
        result = open_logical_channel(&channel, rLen);
        if (result != 0) return result;
    }
    return select_applet(channel, aid, p2, cNumber, respApdu, rLen);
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
    uint8_t manage_close[4] = {class_byte(channel), kInsManageChannel, kP1ManageChannelClose,
                               channel};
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
    if (n >= kStatusWordLength && status_word(n) == kSwSuccess) {
        m.channels[channel].open = 0;
        if (allChannelsClosed()) halvane_close(status);
        return status;
    }
    // The card kept the channel: so does the table, and the caller learns it failed.
    ALOGE("Close Channel failed");
    return TEEC_ERROR_GENERIC;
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
    // An argument error: refused before anything is sent, so the session goes on.
    if (apdu.size() > HALVANE_MAX_APDU_LEN) {
        ALOGE("%s: APDU too long %6zu max is %6u", "transmitApdu", apdu.size(),
              HALVANE_MAX_APDU_LEN);
        return TEEC_ERROR_GENERIC;
    }
    std::lock_guard<std::mutex> channel(module().channel_lock);
    // Only a channel opened through this library carries APDUs: a transmit on any other one
    // would open a session that no channel's close ever ends.
    if (apdu.empty()) {
        ALOGE("%s: APDU without a class byte", "transmitApdu");
        return TEEC_ERROR_GENERIC;
    }
    int target = channel_of_class(apdu[0]);
    if (!module().channels[target].open) {
        ALOGE("%s: channel %d is not open", "transmitApdu", target);
        return TEEC_ERROR_GENERIC;
    }
    uint32_t result = halvane_open();
    if (result != 0) return result;
    tx = {const_cast<uint8_t*>(apdu.data()), flag, parameter, static_cast<uint32_t>(apdu.size())};
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_transceive(&tx, &rx, &status);
    *rLen = n;
    if (status != 0) {
        ALOGE("transmit failed !");
        return fail(status);
    }
    if (n < kStatusWordLength) {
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
