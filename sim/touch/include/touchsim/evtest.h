// Input events as text in the format of the evtest tool, and a decoder of multi-touch
// protocol B that turns an event stream back into contacts per report.
#pragma once

#include <linux/input.h>

#include <map>
#include <string>
#include <vector>

namespace touchsim {

// "EV_ABS", "ABS_MT_POSITION_X", …; "?" when unknown.
const char* event_type_name(int type);
const char* event_code_name(int type, int code);

// "Event: time 12.000345, type 3 (EV_ABS), code 53 (ABS_MT_POSITION_X), value 700" or, for a
// report, "Event: time 12.000345, -------------- SYN_REPORT ------------"; with a newline.
std::string evtest_line(const input_event& ev);
std::string evtest_text(const std::vector<input_event>& events);

// One contact as the events describe it after a report.
struct Contact {
    int slot = 0;
    int tracking_id = -1;
    int x = 0, y = 0;
    int width_minor = 0;
    int tool_type = 0;
};

// Follows ABS_MT_SLOT, ABS_MT_TRACKING_ID, positions and SYN_REPORT.
class MultiTouchDecoder {
  public:
    // Returns true when ev was a report; contacts() then holds the fingers down after it.
    bool feed(const input_event& ev);
    std::vector<Contact> contacts() const;
    int reports() const { return reports_; }

  private:
    int slot_ = 0;
    std::map<int, Contact> slots_;
    int reports_ = 0;
};

}  // namespace touchsim
