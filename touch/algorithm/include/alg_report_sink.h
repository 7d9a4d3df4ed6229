// Where the algorithm's event-report timer writes: the output layer registers its report and lock
// calls here, and the algorithm never calls the output layer by name.
//
// The daemon registers its input reporting at start-up, before event_report_timer_init can let a
// tick fire; a program that drives the algorithm without an output layer (replay, unit tests)
// registers nothing, and the timer then has nowhere to write and writes nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;
struct point_report;
struct report_point;

struct alg_report_sink {
    // The input-report lock (taken before the point_report mutex); its unlock delivers the
    // notices the writes under it raised.
    void (*input_report_lock)(void);
    void (*input_report_unlock)(void);
    // One point of a slot, written under the input-report lock.
    void (*event_report)(struct report_point* point);
    // The finger of slot `id` lifted, under the input-report lock.
    void (*up)(int id);
    // The end of one tick's writes, under the input-report lock.
    void (*sync)(void);
    // The whole report written at once (a frame the timer does not spread over ticks); called
    // with no lock of the timer held.
    void (*point_event_report)(struct touch_param* param, struct point_report* report);
};

// Registers the sink, which stays in use until another replaces it (keep it alive that long). The
// timer writes only through a sink with all of input_report_lock, input_report_unlock,
// event_report, up and sync set; a null sink or one without them stops it writing.
void alg_set_report_sink(const struct alg_report_sink* sink);

#ifdef __cplusplus
}
#endif
