/*
 * Simulates a secure element that answers ISO 7816 command APDUs from in-memory tables. process()
 * takes the mutex, lets process_locked() build the answer and logs the pair. process_locked()
 * derives the logical channel from the class byte, refuses a closed one, then routes to
 * manage_channel(), select() or the scripted answers. These handlers run with the mutex held, so
 * they must not call the methods that take it.
 */
#include "secure_element.h"

#include <algorithm>

namespace se_sim {

namespace {

constexpr int kTableSize = 20;

// Status words go out high byte first: 0x6A82 becomes 6A 82.
Bytes sw(uint16_t word) {
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

// 24 bytes: historical bytes carry the OS version byte at offset 4 and the OS-update state
// at offset 20 (0: no update).
const Bytes kDefaultAtr = {0x3B, 0xF8, 0x13, 0x00, 0x20, 0x80, 0x01, 0x31, 0xFE, 0x45, 0x4B, 0x56,
                           0x53, 0x45, 0x30, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00, 0x3A};

}  // namespace

// Bit 0x40 selects the wide form, whose low four bits count from channel 4: 0x4F gives 4 + 15 =
// 19. Otherwise the low two bits are the channel, so 0x81 gives 1. The result stays within 0 to
// 19, below kTableSize.
int channel_of_class(uint8_t cla) {
    return (cla & 0x40) != 0 ? 4 + (cla & 0x0F) : (cla & 0x03);
}

SecureElement::SecureElement() : atr_(kDefaultAtr) {
    open_[0] = true;
}

void SecureElement::set_atr(const Bytes& atr) {
    std::lock_guard<std::mutex> lock(mutex_);
    atr_ = atr;
}

Bytes SecureElement::atr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return atr_;
}

void SecureElement::set_max_channels(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_channels_ = std::clamp(count, 1, kTableSize);
}

void SecureElement::add_applet(const Applet& applet) {
    std::lock_guard<std::mutex> lock(mutex_);
    applets_.push_back(applet);
}

void SecureElement::script(const Bytes& command, const Bytes& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.emplace_back(command, response);
}

void SecureElement::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Channel 0 is skipped because it stays open. Applets, scripts and the log are kept.
    for (int i = 1; i < kTableSize; ++i) open_[i] = false;
}

void SecureElement::set_powered(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    powered_ = on;
}

bool SecureElement::powered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powered_;
}

bool SecureElement::channel_open(int channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel >= 0 && channel < kTableSize && open_[channel];
}

std::vector<ApduRecord> SecureElement::apdu_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

void SecureElement::clear_log() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

Bytes SecureElement::process(const uint8_t* command, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes response = process_locked(command, length);
    keep_record(log_, ApduRecord{Bytes(command, command + length), response});
    return response;
}

Bytes SecureElement::process_locked(const uint8_t* command, size_t length) {
    if (length < 4) return sw(0x6700);
    int channel = channel_of_class(command[0]);
    uint8_t ins = command[1];
    if (channel >= max_channels_ || !open_[channel]) return sw(0x6881);
    if (ins == 0x70) return manage_channel(channel, command[2], command[3]);
    if (ins == 0xA4) return select(command, length);
    Bytes cmd(command, command + length);
    // Scripts are reached only after the checks above, so an entry with INS 0x70 or 0xA4 never
    // matches. The whole command must be equal, class byte included, and the first match wins.
    for (const auto& [match, answer] : scripts_)
        if (match == cmd) return answer;
    return sw(0x6D00);
}

Bytes SecureElement::manage_channel(int channel, uint8_t p1, uint8_t p2) {
    if (p1 == 0x00) {
        if (p2 != 0) return sw(0x6A86);
        for (int i = 1; i < max_channels_; ++i) {
            if (!open_[i]) {
                open_[i] = true;
                return {static_cast<uint8_t>(i), 0x90, 0x00};
            }
        }
        return sw(0x6A81);
    }
    if (p1 == 0x80) {
        // P2 of 0 closes the channel that carried the command. P2 can be as large as 255, so the
        // range test must come before open_ is read.
        int target = p2 != 0 ? p2 : channel;
        if (target == 0 || target >= max_channels_) return sw(0x6A86);
        if (!open_[target]) return sw(0x6881);
        open_[target] = false;
        return sw(0x9000);
    }
    return sw(0x6A86);
}

Bytes SecureElement::select(const uint8_t* command, size_t length) {
    if (command[2] != 0x04) return sw(0x6A86);
    Bytes aid;
    if (length > 4) {
        size_t lc = command[4];
        // Bytes after the data, such as a trailing Le, are allowed: with Lc 4, 9 bytes are enough
        // and 10 pass.
        if (length < 5 + lc) return sw(0x6700);
        aid.assign(command + 5, command + 5 + lc);
    }
    if (aid.empty()) return sw(0x9000);  // the default applet
    for (const Applet& applet : applets_) {
        if (applet.aid != aid) continue;
        // Only 0x9000 and 0x6283 carry the FCI before the status; other words are sent alone.
        if (applet.select_sw != 0x9000 && applet.select_sw != 0x6283) return sw(applet.select_sw);
        Bytes response = applet.fci;
        Bytes status = sw(applet.select_sw);
        response.insert(response.end(), status.begin(), status.end());
        return response;
    }
    return sw(0x6A82);
}

}  // namespace se_sim
