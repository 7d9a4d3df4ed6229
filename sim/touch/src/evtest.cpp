/*
 * Formats input events as evtest-style text and, separately, folds them into the multi-touch
 * contacts now on the panel. evtest_text joins the lines of evtest_line, which takes its names
 * from the two lookup functions. MultiTouchDecoder keeps the selected slot and the values of each
 * slot between calls, so events must be fed in the order they were sent. Its contacts are a
 * complete frame when feed has just returned true.
 */
#include "touchsim/evtest.h"

#include <cstdio>

namespace touchsim {

const char* event_type_name(int type) {
    switch (type) {
        case EV_SYN:
            return "EV_SYN";
        case EV_KEY:
            return "EV_KEY";
        case EV_REL:
            return "EV_REL";
        case EV_ABS:
            return "EV_ABS";
        case EV_MSC:
            return "EV_MSC";
        case EV_SW:
            return "EV_SW";
        default:
            return "?";
    }
}

// Code numbers are reused between types, so the type picks the table first: code 0 is SYN_REPORT
// under EV_SYN but ABS_X under EV_ABS. A code that no inner switch matches drops out to the shared
// "?", and so do all codes of EV_REL, EV_MSC and EV_SW, which have no table here.
const char* event_code_name(int type, int code) {
    if (type == EV_SYN) {
        switch (code) {
            case SYN_REPORT:
                return "SYN_REPORT";
            case SYN_CONFIG:
                return "SYN_CONFIG";
            case SYN_MT_REPORT:
                return "SYN_MT_REPORT";
            case SYN_DROPPED:
                return "SYN_DROPPED";
        }
    } else if (type == EV_KEY) {
        switch (code) {
            case KEY_VOLUMEDOWN:
                return "KEY_VOLUMEDOWN";
            case KEY_VOLUMEUP:
                return "KEY_VOLUMEUP";
            case KEY_POWER:
                return "KEY_POWER";
            case BTN_TOOL_FINGER:
                return "BTN_TOOL_FINGER";
            case BTN_TOUCH:
                return "BTN_TOUCH";
        }
    } else if (type == EV_ABS) {
        switch (code) {
            case ABS_X:
                return "ABS_X";
            case ABS_Y:
                return "ABS_Y";
            case ABS_MT_SLOT:
                return "ABS_MT_SLOT";
            case ABS_MT_TOUCH_MAJOR:
                return "ABS_MT_TOUCH_MAJOR";
            case ABS_MT_TOUCH_MINOR:
                return "ABS_MT_TOUCH_MINOR";
            case ABS_MT_WIDTH_MAJOR:
                return "ABS_MT_WIDTH_MAJOR";
            case ABS_MT_WIDTH_MINOR:
                return "ABS_MT_WIDTH_MINOR";
            case ABS_MT_ORIENTATION:
                return "ABS_MT_ORIENTATION";
            case ABS_MT_POSITION_X:
                return "ABS_MT_POSITION_X";
            case ABS_MT_POSITION_Y:
                return "ABS_MT_POSITION_Y";
            case ABS_MT_TOOL_TYPE:
                return "ABS_MT_TOOL_TYPE";
            case ABS_MT_BLOB_ID:
                return "ABS_MT_BLOB_ID";
            case ABS_MT_TRACKING_ID:
                return "ABS_MT_TRACKING_ID";
            case ABS_MT_PRESSURE:
                return "ABS_MT_PRESSURE";
            case ABS_MT_DISTANCE:
                return "ABS_MT_DISTANCE";
        }
    }
    return "?";
}

std::string evtest_line(const input_event& ev) {
    char buf[160];
    // The width of the time fields differs between platforms, so they are cast to match %ld. The
    // microseconds are padded to six digits: 5 s and 42 us print as 5.000042, where an unpadded
    // 5.42 would read as a much later time.
    const long sec = static_cast<long>(ev.input_event_sec);
    const long usec = static_cast<long>(ev.input_event_usec);
    if (ev.type == EV_SYN) {
        const char* name = event_code_name(EV_SYN, ev.code);
        if (ev.code == SYN_MT_REPORT)
            std::snprintf(buf, sizeof buf,
                          "Event: time %ld.%06ld, ++++++++++++++ %s ++++++++++++\n", sec, usec,
                          name);
        else if (ev.code == SYN_DROPPED)
            std::snprintf(buf, sizeof buf,
                          "Event: time %ld.%06ld, >>>>>>>>>>>>>> %s <<<<<<<<<<<<\n", sec, usec,
                          name);
        else
            std::snprintf(buf, sizeof buf,
                          "Event: time %ld.%06ld, -------------- %s ------------\n", sec, usec,
                          name);
    } else {
        // The numbers are printed beside the names, so an event whose name is "?" can still be
        // identified.
        std::snprintf(buf, sizeof buf,
                      "Event: time %ld.%06ld, type %d (%s), code %d (%s), value %d\n", sec, usec,
                      ev.type, event_type_name(ev.type), ev.code, event_code_name(ev.type, ev.code),
                      ev.value);
    }
    return buf;
}

std::string evtest_text(const std::vector<input_event>& events) {
    std::string out;
    for (const auto& ev : events) out += evtest_line(ev);
    return out;
}

// Returns true only for SYN_REPORT, which closes a frame. For example, slot 1, tracking id 7 and x
// 300 each return false, and the report after them returns true with one contact in slot 1.
bool MultiTouchDecoder::feed(const input_event& ev) {
    if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
        ++reports_;
        return true;
    }
    if (ev.type != EV_ABS) return false;
    // The slot stays selected across reports, because a sender leaves out ABS_MT_SLOT when the
    // next change is in the same slot.
    if (ev.code == ABS_MT_SLOT) {
        slot_ = ev.value;
        return false;
    }
    // The entry is made on first use and then updated in place. Senders transmit only changed
    // values, so a frame that carries just a new y must keep the x from before.
    Contact& c = slots_[slot_];
    c.slot = slot_;
    switch (ev.code) {
        case ABS_MT_TRACKING_ID:
            c.tracking_id = ev.value;
            break;
        case ABS_MT_POSITION_X:
            c.x = ev.value;
            break;
        case ABS_MT_POSITION_Y:
            c.y = ev.value;
            break;
        case ABS_MT_WIDTH_MINOR:
            c.width_minor = ev.value;
            break;
        case ABS_MT_TOOL_TYPE:
            c.tool_type = ev.value;
            break;
        default:
            break;
    }
    return false;
}

std::vector<Contact> MultiTouchDecoder::contacts() const {
    std::vector<Contact> out;
    // A tracking id of -1 means the contact has lifted. Its slot is filtered out here but not
    // erased, so a new finger in that slot inherits each value the sender omits as unchanged.
    for (auto& [slot, c] : slots_)
        if (c.tracking_id >= 0) out.push_back(c);
    return out;
}

}  // namespace touchsim
