// VibratorLooper: the one scheduler of the looper API. Posts become items (or pattern lists)
// under the API mutex; the controller thread plays them through the effect API.
#pragma once

#include "he_event.h"

#include <utils/RefBase.h>
#include <utils/Thread.h>
#include <utils/unique_fd.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace quavrel {

// One scheduled request.
struct looper_item {
    uint8_t active = 1;
    int32_t type = 0;  // 1 HE pattern, 3 on, 4 prebaked effect, 5 envelope, 6 act stream
    int64_t next_start = 0, interval = 0, period = 0;  // us
    int32_t loops = 1, amplitude = 0, loops_done = 0, value = 0;
    int32_t event_ints = 0;  // type 1: ints of the records; type 5: envelope length
    int32_t effect_id = 0;
    uint8_t env_flag = 0;
    // Type 6: the caller's act file, the item's from the post on. It goes to the effect call
    // when the item plays (perform_rtp, which keeps it when a performer queues it); otherwise
    // it is closed when the item is done.
    platform::UniqueFd fd;
    std::vector<int> data;  // type 1: HeEvent records (55 ints each); type 5: the envelope
};

// One event of a pattern of a pattern-list post.
struct pattern_event {
    int32_t type = 0, target = 0, time = 0, intensity = 0, frequency = 0, duration = 0;
    int32_t point_count = 0;
    int32_t points[16][3] = {};
};

struct pattern_record {
    int32_t word0 = 0, time_ms = 0;
    std::vector<pattern_event> events;  // at most 16
};

struct pattern_list {
    int32_t id[3] = {};
    uint16_t pattern_number = 0, total = 0;
    int32_t sent = 0;
    uint8_t valid = 1;
    std::shared_ptr<std::vector<pattern_record>> patterns;
};

class VibratorLooper;

class VibratorControllerThread : public android::Thread {
  public:
    explicit VibratorControllerThread(VibratorLooper* looper) : looper_(looper) {}

  private:
    bool threadLoop() override;
    VibratorLooper* looper_;
};

class VibratorLooper : public android::RefBase {
  public:
    int start();
    int post(const int* data, int length, int interval_ms, int loops, int amplitude);
    int perform_param(int interval_ms, int amplitude, int value);
    int stop_perform_he();
    int on(unsigned duration_ms);
    int prebaked_effect(unsigned effect_id, int strength);
    int envelope(const int* env, unsigned length, bool flag);
    int rtp(int fd);

    // One step of the controller thread; false ends it.
    bool loop_step();
    // Ends the controller thread and forgets every item and list (process wind-down, tests).
    void shutdown();

  private:
    int post_he(const int* data, int length, int interval_ms, int loops, int amplitude);
    int post_pattern_list(const int* data, int length, int amplitude);
    // The scheduling rule: false (logged by the item's type) when the request is discarded;
    // otherwise the item's next start is set and it is linked. API mutex held.
    bool schedule(std::unique_ptr<looper_item> item, int64_t duration_us, int duration_ms);
    looper_item* first_active();
    void free_inactive();

    // Lock order: api_mutex_, then item_mutex_ or pattern_mutex_. Effect-API calls are made
    // with none of them held (they may wait for a performer's queue), and so is the thread's
    // exit and join. The engine's table mutex (view_table) may be taken last under any of
    // them: the engine never calls into the looper while it holds that mutex.
    std::mutex api_mutex_, item_mutex_, pattern_mutex_;
    std::condition_variable cond_;                   // steady clock, waited on with api_mutex_
    std::list<std::unique_ptr<looper_item>> items_;  // newest first
    std::list<pattern_list> patterns_;
    android::sp<VibratorControllerThread> thread_;
    uint8_t interrupted_ = 0;
    int64_t reference_us_ = 0;
    uint8_t pattern_sending_ = 0;
};

VibratorLooper& looper();

// Parsing of posts, exposed for tests and fuzzing. HE post: the HeEvent records (55 ints each),
// empty when nothing can be parsed. Pattern-list post: false when refused.
std::vector<int> parse_he_post(const int* data, int length);
bool parse_pattern_list_post(const int* data, int length, pattern_list& out);
// HeEvent records of one pattern's events.
std::vector<int> pattern_records(const pattern_record& p);

}  // namespace quavrel
