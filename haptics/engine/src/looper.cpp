// The looper: posts scheduled under the API mutex, played by the "VibratorController" thread
// through the effect API, with interrupt protection.
#include "looper.h"

#include "actuator_table.h"
#include "device_protocol.h"
#include "engine_log.h"
#include "zel_vibra.h"
#include "zel_vibra_looper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quavrel {

namespace {

// A full record is 7 head ints (type, time, intensity, frequency, duration, target, point count)
// and room for 16 points of 3 ints: 7 + 16 * 3 = 55.
constexpr int kHeInts = 55;
// A short record has 5 head ints, no target and no point count, then four points: 5 + 4 * 3 = 17.
constexpr int kShortRecordInts = 17;
constexpr int kMaxPoints = 16;
constexpr int kMaxPatternEvents = 16;

// Item start times and the reference time are all taken from this clock and waited on through
// at_us, so a change of the wall clock moves none of them.
int64_t now_us_steady() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

std::chrono::steady_clock::time_point at_us(int64_t us) {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

bool initialised() {
    if (view_table().count > 0) return true;
    QLOGE(kTagLooper, "actuator has not init,you should init fisrt");
    QLOGE(kTagLooper, "actuator has not init,you should init fisrt");
    return false;
}

// Only the tuning of the first actuator counts; without it the protect time is 0. The cap at
// INT_MAX keeps the cast from turning a large setting negative.
int protect_time_ms() {
    const auto t = view_table().tuning[0];
    return t ? static_cast<int>(std::min<uint64_t>(t->looper.interrupt_protect_time, INT_MAX)) : 0;
}

// The largest pattern use time of the last record over the actuators (-1 without actuators).
int largest_use_time(const std::vector<int>& records) {
    int best = -1;
    const int bytes = static_cast<int>(records.size() * sizeof(int));
    const table_view table = view_table();
    for (int i = 0; i < table.count; ++i) {
        const auto& t = table.tuning[i];
        // An actuator without tuning is passed over; if that holds for all of them the result
        // stays -1, which post_he counts as 0.
        if (!t) continue;
        best = std::max(best, pattern_use_time(&t->prebak, records.data(), bytes));
    }
    return best;
}

// The clamp comes before the multiplication, so the product stays within about 2.1e12 either way
// and cannot overflow int64_t.
int64_t saturated_ms_to_us(int64_t ms) {
    return std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX) * 1000;
}

// An item that is done lets its act file go at once; the item itself is freed later.
void retire(looper_item& item) {
    item.active = 0;
    item.fd.reset();
}

// What the effect call of a playing item needs, copied so that the call runs without the API
// mutex. An act file plays once: it goes with the copy.
looper_item take_for_play(looper_item& item) {
    looper_item play;
    play.type = item.type;
    play.period = item.period;
    play.loops = item.loops;
    play.amplitude = item.amplitude;
    play.event_ints = item.event_ints;
    play.effect_id = item.effect_id;
    play.env_flag = item.env_flag;
    // Copied rather than moved, because a looping item needs its records again for the next play.
    play.data = item.data;
    play.fd = std::move(item.fd);
    return play;
}

}  // namespace

// The first int picks the layout: an event type means short records from the start, 1 means one
// leading int and short records, 3 means one leading int and full records. Anything else gives an
// empty result. A partial record at the end is dropped: with a leading 1 and length 40, (40 - 1) /
// 17 = 2 records are read and 110 ints returned.
std::vector<int> parse_he_post(const int* data, int length) {
    std::vector<int> out;
    if (!data || length <= 0) return out;
    int first = 0, size = 0, count = 0;
    if (data[0] == kHeContinuous || data[0] == kHeTransient) {
        size = kShortRecordInts;
        count = length / kShortRecordInts;
    } else if (data[0] == 1) {
        first = 1;
        size = kShortRecordInts;
        count = (length - 1) / kShortRecordInts;
    } else if (data[0] == 3) {
        first = 1;
        size = kHeInts;
        count = (length - 1) / kHeInts;
    }
    if (count <= 0) return out;
    // Zero-filled, so that points a record does not bring read as 0.
    out.assign(static_cast<size_t>(count) * kHeInts, 0);
    for (int r = 0; r < count; ++r) {
        const int* in = data + first + static_cast<ptrdiff_t>(r) * size;
        int* rec = out.data() + static_cast<ptrdiff_t>(r) * kHeInts;
        // The target of a full record is not taken over: int 5 is zeroed for both layouts.
        std::copy(in, in + 5, rec);  // type, time, intensity, frequency, duration
        rec[5] = 0;                  // every actuator
        // Other event types keep a point count of 0, whatever follows their first five ints.
        if (in[0] != kHeContinuous) continue;
        if (size == kShortRecordInts) {
            // Short records carry no count, so their four points are copied as they are from ints
            // 5 to 16.
            rec[6] = 4;
            std::copy(in + 5, in + 17, rec + 7);
        } else {
            // The count comes from the caller. Held to 0..16, the copy ends at int 7 + 48 = 55 at
            // most, the end of both the input and the output record.
            const int n = std::clamp(in[6], 0, kMaxPoints);
            rec[6] = n;
            std::copy(in + 7, in + 7 + 3 * n, rec + 7);
        }
    }
    return out;
}

// Reads five head ints and then as many patterns as the head announces, checking the bounds before
// each group of ints is read. On false the ids and counts in out may already be set while its
// patterns are not, so the caller has to drop it.
bool parse_pattern_list_post(const int* data, int length, pattern_list& out) {
    if (!data || length < 5 || data[0] != 2) return false;
    out.id[0] = data[1];
    out.id[1] = data[2];
    out.id[2] = data[3];
    // One int packs two numbers: 0x00030001 gives pattern number 1 and a total of 3.
    out.pattern_number = static_cast<uint16_t>(static_cast<uint32_t>(data[4]) & 0xFFFF);
    out.total = static_cast<uint16_t>(static_cast<uint32_t>(data[4]) >> 16);
    // The deleter logs each index as the list is freed, which happens when the last holder of the
    // shared pointer goes.
    auto patterns = std::shared_ptr<std::vector<pattern_record>>(
            new std::vector<pattern_record>(), [](std::vector<pattern_record>* v) {
                for (size_t i = 0; i < v->size(); ++i)
                    QLOGD(kTagLooper, "release pattern mem index:%d", static_cast<int>(i));
                delete v;
            });
    int at = 5;
    for (int p = 0; p < out.total; ++p) {
        if (at + 3 > length) return false;
        pattern_record rec;
        rec.word0 = data[at];
        rec.time_ms = data[at + 1];
        const int events = data[at + 2];
        // Checked before the loop, so a negative or huge count is refused instead of being walked.
        if (events < 0 || events > kMaxPatternEvents) return false;
        at += 3;
        for (int e = 0; e < events; ++e) {
            // Seven ints are what both event types have in common; only a continuous event goes on
            // with a point count and its points.
            if (at + 7 > length) return false;
            pattern_event ev;
            ev.type = data[at];
            ev.target = data[at + 2];
            ev.time = data[at + 3];
            ev.intensity = data[at + 4];
            ev.frequency = data[at + 5];
            ev.duration = data[at + 6];
            if (ev.type == kHeTransient) {
                at += 7;
            } else if (ev.type == kHeContinuous) {
                if (at + 8 > length) return false;
                const int n = data[at + 7];
                // The order matters: n is known to be 0..16 before it enters the length sum, and
                // it must also fit the points array of the event.
                if (n < 0 || n > kMaxPoints || at + 8 + 3 * n > length) return false;
                ev.point_count = n;
                for (int j = 0; j < n; ++j)
                    for (int k = 0; k < 3; ++k) ev.points[j][k] = data[at + 8 + 3 * j + k];
                // A continuous event with 4 points takes 8 + 12 = 20 ints, a transient one 7.
                at += 8 + 3 * n;
            } else {
                return false;  // another type refuses the whole post
            }
            rec.events.push_back(ev);
        }
        patterns->push_back(std::move(rec));
    }
    out.patterns = std::move(patterns);
    out.sent = 0;
    out.valid = 1;
    return true;
}

// Lays the events out as the 55-int records that the effect API and pattern_use_time read. Unlike
// parse_he_post it keeps the target of each event. It relies on point_count being at most 16, as
// parse_pattern_list_post ensures; a larger count would run into the next record.
std::vector<int> pattern_records(const pattern_record& p) {
    std::vector<int> out(p.events.size() * kHeInts, 0);
    for (size_t e = 0; e < p.events.size(); ++e) {
        const pattern_event& ev = p.events[e];
        int* rec = out.data() + e * kHeInts;
        rec[0] = ev.type;
        rec[1] = ev.time;
        rec[2] = ev.intensity;
        rec[3] = ev.frequency;
        rec[4] = ev.duration;
        rec[5] = ev.target;
        rec[6] = ev.point_count;
        for (int j = 0; j < ev.point_count; ++j)
            for (int k = 0; k < 3; ++k) rec[7 + 3 * j + k] = ev.points[j][k];
    }
    return out;
}

// The thread class calls this again as long as it returns true, so each step decides anew what to
// do.
bool VibratorControllerThread::threadLoop() {
    return looper_->loop_step();
}

VibratorLooper& looper() {
    static android::sp<VibratorLooper> instance = new VibratorLooper();
    return *instance;
}

// The mutex is held across run, and loop_step takes it first, so the new thread cannot look at
// thread_ before this call is over. A second start with a thread present returns 0 and changes
// nothing.
int VibratorLooper::start() {
    std::lock_guard<std::mutex> lock(api_mutex_);
    if (thread_ != nullptr) return 0;
    android::sp<VibratorControllerThread> t = new VibratorControllerThread(this);
    thread_ = t;
    const android::status_t r = t->run("VibratorController", android::PRIORITY_DEFAULT);
    if (r != android::OK) {
        QLOGE(kTagLooper, "sonvex looper started failed!!");
        // loop_step and the check above take a non-null thread_ as a started looper; cleared, it
        // lets a later start try again.
        thread_.clear();
    }
    return r;
}

// The thread is taken out of thread_ and woken under the mutex, and its next step then sees null
// and ends. The join happens without the mutex, because that step needs it to get there; holding
// it would deadlock.
void VibratorLooper::shutdown() {
    android::sp<VibratorControllerThread> t;
    {
        std::lock_guard<std::mutex> lock(api_mutex_);
        t = thread_;
        thread_.clear();
        cond_.notify_all();
    }
    if (t != nullptr) t->requestExitAndWait();
    std::lock_guard<std::mutex> lock(api_mutex_);
    {
        std::lock_guard<std::mutex> items(item_mutex_);
        items_.clear();
    }
    {
        std::lock_guard<std::mutex> patterns(pattern_mutex_);
        patterns_.clear();
    }
    interrupted_ = 0;
    reference_us_ = 0;
    pattern_sending_ = 0;
}

// New items are linked at the front, so this is the newest request still active. The pointer
// outlives the item mutex: items are freed only under the API mutex, which the caller must hold
// for as long as it uses the pointer.
looper_item* VibratorLooper::first_active() {
    std::lock_guard<std::mutex> lock(item_mutex_);
    for (auto& it : items_)
        if (it->active) return it.get();
    return nullptr;
}

void VibratorLooper::free_inactive() {
    std::lock_guard<std::mutex> lock(item_mutex_);
    items_.remove_if([](const std::unique_ptr<looper_item>& i) { return !i->active; });
}

bool VibratorLooper::schedule(std::unique_ptr<looper_item> item, int64_t duration_us,
                              int duration_ms) {
    const int64_t now = now_us_steady();
    // A request is dropped when it would have to wait longer than half its own duration. With the
    // reference 60 ms ahead, a 100 ms request is discarded (50 < 60), while a 200 ms one waits and
    // starts at the reference.
    if (duration_us / 2 < reference_us_ - now) {
        switch (item->type) {
            case 1:
                QLOGD(kTagLooper, "pattern(%d ms) is discarded!", duration_ms);
                break;
            case 3:
                QLOGD(kTagLooper, "vibrator_on(%dms) is discarded!", duration_ms);
                break;
            case 4:
                QLOGD(kTagLooper, "prebaked_effect(%dms) is discarded!", duration_ms);
                break;
            default:
                QLOGD(kTagLooper, "envelope(%dms) is discarded!", duration_ms);
                break;
        }
        return false;
    }
    // After a stop that cut something off, the start keeps the protect time from the moment of the
    // stop: stopped at 1000 ms with 20 ms of protection, a post at 1005 ms starts at 1020 ms. The
    // flag may stay set for later posts, since the max with now takes over once that time has
    // passed.
    const int64_t from = interrupted_
                                 ? reference_us_ + static_cast<int64_t>(protect_time_ms()) * 1000
                                 : reference_us_;
    item->next_start = std::max(now, from);
    {
        std::lock_guard<std::mutex> lock(item_mutex_);
        items_.push_front(std::move(item));
    }
    // The thread may be sleeping until the start of an older item; it has to look again, as the
    // new item is now first.
    cond_.notify_all();
    return true;
}

// A leading 2 marks a pattern list, for which interval and loops have no effect.
int VibratorLooper::post(const int* data, int length, int interval_ms, int loops, int amplitude) {
    if (!data || length <= 0) return 0;
    if (data[0] == 2) return post_pattern_list(data, length, amplitude);
    return post_he(data, length, interval_ms, loops, amplitude);
}

int VibratorLooper::post_he(const int* data, int length, int interval_ms, int loops,
                            int amplitude) {
    std::vector<int> records = parse_he_post(data, length);
    if (records.empty()) return 0;
    const int use = largest_use_time(records);
    // One period is the longest use time over the actuators plus the pause: 300 ms of pattern and
    // an interval of 100 give 400 ms, which is also the value returned.
    const int64_t period_ms = (use < 0 ? 0 : static_cast<int64_t>(use)) + interval_ms;
    const int result = static_cast<int>(std::clamp<int64_t>(period_ms, INT32_MIN, INT32_MAX));
    auto item = std::make_unique<looper_item>();
    item->type = 1;
    item->loops = loops;
    item->amplitude = amplitude;
    item->interval = saturated_ms_to_us(interval_ms);
    item->period = saturated_ms_to_us(period_ms);
    // Loops without a pause get 5 ms more per period; the returned duration leaves this out.
    if (interval_ms == 0 && loops >= 2) item->period += 5000;
    // The size has to be read before the records are moved away on the next line.
    item->event_ints = static_cast<int32_t>(records.size());
    item->data = std::move(records);
    std::lock_guard<std::mutex> lock(api_mutex_);
    return schedule(std::move(item), saturated_ms_to_us(period_ms), result) ? result : 0;
}

int VibratorLooper::post_pattern_list(const int* data, int length, int amplitude) {
    // Sent before the post is parsed, so the scale changes even when the post is refused.
    zel_vibra_dynamic_scale(amplitude);
    pattern_list list;
    if (!parse_pattern_list_post(data, length, list)) return 0;
    int result = 0;
    // The result is the end of the last pattern: starting at 500 ms with a use time of 200 ms it
    // gives 700. If that pattern has no events the result is 0, yet the list is still queued.
    if (!list.patterns->empty() && !list.patterns->back().events.empty()) {
        const pattern_record& last = list.patterns->back();
        const auto tuning = view_table().tuning[0];
        const std::vector<int> records = pattern_records(last);
        const int use = tuning ? pattern_use_time(&tuning->prebak, records.data(),
                                                  static_cast<int>(records.size() * sizeof(int)))
                               : 0;
        result = static_cast<int>(std::clamp<int64_t>(
                static_cast<int64_t>(std::max(use, 0)) + last.time_ms, INT32_MIN, INT32_MAX));
    }
    {
        std::lock_guard<std::mutex> api(api_mutex_);
        std::lock_guard<std::mutex> lock(pattern_mutex_);
        // A list whose second and third ids match those of the valid list at the front is a
        // continuation and goes to the back, after the patterns already waiting. Any other list
        // goes to the front and is sent first.
        const bool follows = !patterns_.empty() && patterns_.front().valid &&
                             patterns_.front().id[1] == list.id[1] &&
                             patterns_.front().id[2] == list.id[2];
        if (follows) {
            patterns_.push_back(std::move(list));
        } else {
            patterns_.push_front(std::move(list));
        }
        // stop_perform_he clears this flag; without setting it again the patterns would be counted
        // as sent but not passed on.
        pattern_sending_ = 1;
        cond_.notify_all();
    }
    return result;
}

int VibratorLooper::on(unsigned duration_ms) {
    auto item = std::make_unique<looper_item>();
    item->type = 3;
    item->period = static_cast<int64_t>(duration_ms) * 1000;
    item->loops = 1;
    item->amplitude = 255;
    // Only the returned value is capped to int; the period keeps the full duration in
    // microseconds.
    const int d = static_cast<int>(std::min<unsigned>(duration_ms, INT32_MAX));
    const int64_t period = item->period;
    std::lock_guard<std::mutex> lock(api_mutex_);
    return schedule(std::move(item), period, d) ? d : 0;
}

// The duration is the longest any tuned actuator reports for the effect. The strength travels in
// the amplitude field, from which loop_step hands it to the effect call.
int VibratorLooper::prebaked_effect(unsigned effect_id, int strength) {
    int duration = 0;
    const table_view table = view_table();
    for (int i = 0; i < table.count; ++i) {
        const auto& t = table.tuning[i];
        if (t) {
            duration = std::max(
                    duration,
                    looper_effect_duration(&t->prebak, static_cast<int>(effect_id), strength));
        }
    }
    auto item = std::make_unique<looper_item>();
    item->type = 4;
    item->effect_id = static_cast<int32_t>(effect_id);
    item->amplitude = strength;
    item->period = static_cast<int64_t>(duration) * 1000;
    const int64_t period = item->period;
    std::lock_guard<std::mutex> lock(api_mutex_);
    return schedule(std::move(item), period, duration) ? duration : 0;
}

int VibratorLooper::envelope(const int* env, unsigned length, bool flag) {
    // The effect call reads four points (12 ints): a shorter envelope schedules nothing.
    if (!env || length < 12 || length > 4096) return 0;
    auto item = std::make_unique<looper_item>();
    item->type = 5;
    // The item gets its own copy, so the caller may reuse the envelope as soon as the call
    // returns.
    item->data.assign(env, env + length);
    item->event_ints = static_cast<int32_t>(length);
    item->env_flag = flag ? 1 : 0;
    item->amplitude = 0;
    // The first int of the fourth point serves as the length of the envelope in milliseconds.
    const int duration = env[9];
    item->period = saturated_ms_to_us(duration);
    const int64_t period = item->period;
    std::lock_guard<std::mutex> lock(api_mutex_);
    return schedule(std::move(item), period, duration) ? duration : 0;
}

// A descriptor is taken over only once its head has been read and accepted. When 0 is returned it
// stays open and remains the caller's to close.
int VibratorLooper::rtp(int fd) {
    ActHead head{};
    // pread leaves the file position as it was.
    const bool ok = ::pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                    std::memcmp(head.magic, "act", 3) == 0;
    if (!ok) {
        QLOGE(kTagLooper, "%s: read act head failed.", "post_rtp");
        return 0;  // nothing is scheduled
    }
    // 24 bytes count as one millisecond, with one added for a remainder: a data length of 4800
    // gives 201. The result is therefore at least 1 and cannot be mistaken for the 0 of a failure.
    const int duration = static_cast<int>(head.data_length / 24u + 1u);
    int out = 0;
    // Called before the API mutex is taken, as the lock order asks of every effect call.
    zel_vibra_stop(&out);
    auto item = std::make_unique<looper_item>();
    item->type = 6;
    item->fd.reset(fd);
    item->loops = 1;
    item->amplitude = 255;
    item->period = static_cast<int64_t>(duration) * 1000;
    std::lock_guard<std::mutex> lock(api_mutex_);
    // This path does not go through schedule: the request is never discarded and the reference
    // time plays no part. The newest active item gives way, and the stream starts one protect time
    // from now.
    if (looper_item* current = first_active()) retire(*current);
    item->next_start = now_us_steady() + static_cast<int64_t>(protect_time_ms()) * 1000;
    {
        std::lock_guard<std::mutex> items(item_mutex_);
        items_.push_front(std::move(item));
    }
    cond_.notify_all();
    return duration;
}

// An argument of -1 leaves that setting alone. With an active item the new values are stored first
// and take effect from its next play; the scale call then follows without the mutex and reaches
// what is playing already.
int VibratorLooper::perform_param(int interval_ms, int amplitude, int value) {
    std::unique_lock<std::mutex> lock(api_mutex_);
    looper_item* item = first_active();
    if (!item) {
        lock.unlock();
        if (amplitude != -1) zel_vibra_dynamic_scale(amplitude);
        return 1;
    }
    if (amplitude != -1) {
        // 0 asks for full amplitude here, both for the item and for the scale call below.
        if (amplitude == 0) amplitude = 255;
        item->amplitude = amplitude;
    }
    if (interval_ms != -1) {
        const int64_t interval = saturated_ms_to_us(interval_ms);
        // The period holds pattern time plus interval, so only the difference is added: a change
        // from 100 to 50 ms turns 400 into 350. The start already set for the next loop does not
        // move.
        item->period += interval - item->interval;
        item->interval = interval;
    }
    item->value = value;
    lock.unlock();
    if (amplitude != -1 && zel_vibra_dynamic_scale(amplitude) < 0) return 0;
    return 1;
}

int VibratorLooper::stop_perform_he() {
    int64_t latest = 0;
    bool all = true;
    const table_view table = view_table();
    for (int i = 0; i < table.count; ++i) {
        const android::sp<VibratorPerformer>& p = table.performers[i];
        int64_t end = 0;
        // One performer that is absent or cannot name an end is enough to take the path that
        // really stops.
        if (p == nullptr || !p->stream_end_time(&end)) {
            all = false;
            break;
        }
        latest = std::max(latest, end);
    }
    if (all) {
        // Every stream is idle or about to end: nothing is stopped, new effects wait for it.
        // stream_end_time answers on the monotonic clock, as the steady clock here.
        std::lock_guard<std::mutex> lock(api_mutex_);
        reference_us_ = latest;
        interrupted_ = 0;
    } else {
        {
            std::lock_guard<std::mutex> lock(api_mutex_);
            // Cleared before the stop call, so that a step of the thread running meanwhile does
            // not append another pattern to what is being stopped.
            pattern_sending_ = 0;
        }
        // -1 stands for "nothing written": if the stop call leaves another value, playback counts
        // as interrupted and schedule adds the protect time.
        int out = -1;
        const int r = zel_vibra_stop(&out);
        if (r < 0) QLOGE(kTagLooper, "zel_vibra_stop might encounter an error");
        std::lock_guard<std::mutex> lock(api_mutex_);
        reference_us_ = now_us_steady();
        interrupted_ = out != -1;
    }
    std::lock_guard<std::mutex> lock(api_mutex_);
    {
        std::lock_guard<std::mutex> items(item_mutex_);
        // Both paths end every item and list. They are only marked here, because the thread may
        // hold pointers to them between two locks; it frees them itself in a later step.
        for (auto& i : items_) retire(*i);
    }
    {
        std::lock_guard<std::mutex> patterns(pattern_mutex_);
        for (auto& l : patterns_) l.valid = 0;
    }
    cond_.notify_all();
    return 1;
}

// Each step does one thing: clean up and sleep, send one pattern, wait for a start time, or play
// an item. Everything is looked up again on the next call, so a wake-up without cause does no
// harm. Items go before pattern lists, which advance only while no item is active.
bool VibratorLooper::loop_step() {
    std::unique_lock<std::mutex> lock(api_mutex_);
    if (thread_ == nullptr) return false;
    looper_item* current = first_active();
    pattern_list* list = nullptr;
    {
        std::lock_guard<std::mutex> patterns(pattern_mutex_);
        for (auto& l : patterns_) {
            // An empty list, with a total of 0, ends here as well before anything is sent.
            if (l.valid && l.sent >= l.total) l.valid = 0;  // every pattern sent
            if (l.valid) {
                list = &l;
                break;
            }
        }
    }
    if (!current && !list) {
        free_inactive();
        {
            std::lock_guard<std::mutex> patterns(pattern_mutex_);
            patterns_.remove_if([](const pattern_list& l) { return !l.valid; });
        }
        // The wait gives up the API mutex and so lets posts in. They change the state under that
        // mutex before they notify, hence no request can slip in between the check above and the
        // wait.
        cond_.wait(lock);
        return true;
    }
    if (!current) {
        // The next pattern of the first valid list goes to the performers.
        std::vector<int> records;
        int index = 0, total = 0, time = 0;
        bool send = false;
        {
            std::lock_guard<std::mutex> patterns(pattern_mutex_);
            const auto& all = *list->patterns;
            // A pattern without events ends the whole list, including the patterns after it.
            if (list->sent < static_cast<int>(all.size()) &&
                !all[static_cast<size_t>(list->sent)].events.empty()) {
                const pattern_record& p = all[static_cast<size_t>(list->sent)];
                records = pattern_records(p);
                index = list->sent;
                total = list->total;
                time = p.time_ms;
                send = pattern_sending_ != 0;
                // Counted even when sending is off, so the list still runs to its end and is
                // removed.
                list->sent += 1;
            } else {
                list->valid = 0;
            }
        }
        if (send) {
            // The records are a copy, so the call needs neither the list nor the mutex.
            lock.unlock();
            zel_vibra_append_pattern_list(records.data(),
                                          static_cast<int>(records.size() * sizeof(int)), index,
                                          total, time);
        }
        return true;
    }
    const int64_t now = now_us_steady();
    if (current->next_start > now) {
        cond_.wait_until(lock, at_us(current->next_start));
        // Woken by its time or by a newer request: every item that has played all its loops is
        // done (an older one behind the newest would otherwise play again).
        bool done = false;
        {
            std::lock_guard<std::mutex> items(item_mutex_);
            for (auto& i : items_) {
                if (i->active && i->loops_done >= i->loops) {
                    retire(*i);
                    done = true;
                }
            }
        }
        if (done) free_inactive();
        return true;
    }
    // Reached when the end time had already passed on entry, for instance after an effect call
    // that took longer than the period.
    if (current->loops_done >= current->loops) {
        retire(*current);
        free_inactive();
        return true;
    }
    // The item plays; the effect call is made without the API mutex (a stop must not wait for
    // it).
    looper_item play = take_for_play(*current);
    // The books are closed before the mutex is released; after that a stop may retire the item,
    // and the rest of the step works on the copy alone.
    current->loops_done += 1;
    // The last loop leaves out the trailing pause. With 300 ms of pattern, an interval of 100 and
    // two loops, the plays start at 0 and 400 and the item is done at 700.
    current->next_start =
            now + current->period - (current->loops_done >= current->loops ? current->interval : 0);
    lock.unlock();
    switch (play.type) {
        case 1: {
            if (play.loops == 1) zel_vibra_setAmplitude(play.amplitude);
            const int r = zel_vibra_dynamic_scale(play.amplitude);
            if (r != 0)
                QLOGE(kTagLooper, "zel_vibra_dynamic_scale command failed : %s", strerror(-r));
            zel_vibra_performHe_with_len(play.data.data(),
                                         static_cast<int>(play.event_ints * sizeof(int)));
            break;
        }
        case 3:
            zel_vibra_on(static_cast<int>(play.period / 1000));
            break;
        case 4:
            zel_vibra_perform_id(play.effect_id, play.amplitude);
            break;
        case 5:
            zel_vibra_performEnvelope(play.data.data(), play.env_flag != 0);
            break;
        case 6: {
            // The call takes the file when a performer queues it; otherwise it is left with the
            // copy and closed as the copy goes.
            int scratch = 0;
            perform_rtp(play.fd, &scratch);
            break;
        }
        default:
            break;
    }
    return true;
}

}  // namespace quavrel

using quavrel::looper;

// Returns -1 while the table holds no actuator, otherwise the status of the thread start.
int zel_vibra_looper_start() {
    if (!quavrel::initialised()) return -1;
    return looper().start();
}

// The last argument is ignored.
int zel_vibra_looper_post(const int* data, int length, int interval_ms, int loops, int amplitude,
                          int) {
    if (!quavrel::initialised()) return -1;
    return looper().post(data, length, interval_ms, loops, amplitude);
}

// 1 means success for this call and for the stop below, so a missing actuator table is reported as
// 0 and not as -1.
int zel_vibra_looper_performParam(int interval_ms, int amplitude, int value) {
    if (!quavrel::initialised()) return 0;
    return looper().perform_param(interval_ms, amplitude, value);
}

int zel_vibra_looper_stopPerformHe() {
    if (!quavrel::initialised()) return 0;
    return looper().stop_perform_he();
}

int zel_vibra_looper_on(unsigned int duration_ms) {
    if (!quavrel::initialised()) return -1;
    return looper().on(duration_ms);
}

int zel_vibra_looper_prebaked_effect(unsigned int effect_id, int strength) {
    if (!quavrel::initialised()) return -1;
    return looper().prebaked_effect(effect_id, strength);
}

int zel_vibra_looper_envelope(const int* env, unsigned int length, bool flag) {
    if (!quavrel::initialised()) return -1;
    return looper().envelope(env, length, flag);
}

// The descriptor belongs to the looper only when the result is positive; after -1 or 0 the caller
// still has to close it.
int zel_vibra_looper_rtp(int fd) {
    if (!quavrel::initialised()) return -1;
    return looper().rtp(fd);
}
