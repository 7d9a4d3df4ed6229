// A simulated embedded secure element speaking ISO/IEC 7816-4 APDUs: answer-to-reset, the basic
// and logical channels (MANAGE CHANNEL), SELECT by AID against a registry of applets, scripted
// answers for other commands and a log of the APDUs (the newest kRecordLimit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace se_sim {

using Bytes = std::vector<uint8_t>;

struct Applet {
    Bytes aid;
    Bytes fci;                    // returned before the status word of a successful SELECT
    uint16_t select_sw = 0x9000;  // 0x9000 or 0x6283 select it; 0x6985, 0x6999 refuse it
};

// The simulators keep the newest this many records of what they received and drop the oldest,
// so that a long run (a fuzzer's millions of calls) does not grow without bound.
constexpr size_t kRecordLimit = 4096;

template <typename Record>
void keep_record(std::deque<Record>& records, Record record) {
    if (records.size() >= kRecordLimit) records.pop_front();
    records.push_back(std::move(record));
}

struct ApduRecord {
    Bytes command;
    Bytes response;
};

// Channel number of a class byte: first interindustry classes carry channels 0-3 in bits 1-2,
// further interindustry classes (bit 7 set) carry channels 4-19 as 4 + bits 1-4.
int channel_of_class(uint8_t cla);

class SecureElement {
  public:
    SecureElement();

    void set_atr(const Bytes& atr);
    Bytes atr() const;
    // Channels 0 to count - 1 exist (the basic channel and count - 1 logical ones), at most 20.
    void set_max_channels(int count);
    void add_applet(const Applet& applet);
    // Answers `response` to exactly `command` (any command other than MANAGE CHANNEL and SELECT).
    void script(const Bytes& command, const Bytes& response);

    // Processes one command APDU and returns the response APDU (data, SW1, SW2).
    Bytes process(const uint8_t* command, size_t length);

    // Cold or hard reset: every logical channel closes.
    void reset();
    void set_powered(bool on);
    bool powered() const;
    bool channel_open(int channel) const;
    // The newest kRecordLimit commands and their responses, oldest first.
    std::vector<ApduRecord> apdu_log() const;
    void clear_log();

  private:
    Bytes process_locked(const uint8_t* command, size_t length);
    Bytes manage_channel(int channel, uint8_t p1, uint8_t p2);
    Bytes select(const uint8_t* command, size_t length);

    mutable std::mutex mutex_;
    Bytes atr_;
    int max_channels_ = 20;
    bool open_[20] = {};
    bool powered_ = true;
    std::vector<Applet> applets_;
    std::vector<std::pair<Bytes, Bytes>> scripts_;
    std::deque<ApduRecord> log_;
};

}  // namespace se_sim
