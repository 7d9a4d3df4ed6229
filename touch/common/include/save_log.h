// The save-log file: a queue of formatted log lines written by the "touch-save-log" thread into
// "palpo.log" under a per-run folder of "/data/vendor/bsplog/touch".
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SAVE_LOG_DIR "/data/vendor/bsplog/touch"
#define SAVE_LOG_FILE_NAME "palpo.log"
#define SAVE_LOG_QUEUE_SLOTS 100
#define SAVE_LOG_SLOT_SIZE 256
#define SAVE_LOG_FILE_LIMIT 5242799L  // bytes; a file above this is rolled over
#define SAVE_LOG_KEEP_HISTORY 3
// The writer wakes for every batch of pending lines, or after the wait.
#define SAVE_LOG_BATCH_LINES 30
#define SAVE_LOG_WAIT_SECONDS 300

struct touch_param;

// Opens the file and starts the writer when the configuration's save_log_mode.save_log_mode is
// set; called once at start-up.
void save_log_init(struct touch_param* param);
// The same with the mode given: 0 when the writer runs, -1 otherwise (mode off, no file, thread
// not started).
int save_log_start(int mode);
// Stops the writer (it writes the lines still queued first; joined), closes the file and empties
// the queue: for a start-up that fails after save_log_init. Lines logged afterwards are not saved.
void save_log_stop(void);

// Opens (or rolls over to) the log file; 1 when a file is open afterwards, else 0.
int open_log_file(void);

// One pass of the writer: takes every pending line, slot by slot, and writes it to the file.
void save_log_write_pending(void);

// Test hooks: the running flag, the pending-line count and the clock and sleep used by
// open_log_file (NULL restores the real ones).
void save_log_set_running(int running);
int save_log_pending_count(void);
void save_log_set_clock(time_t (*now)(void), void (*sleep_seconds)(unsigned));
// Closes the file and empties the queue.
void save_log_reset(void);
// The current file's system path ("" when none) and its byte count.
const char* save_log_current_path(void);
int64_t save_log_bytes_written(void);

#ifdef __cplusplus
}
#endif
