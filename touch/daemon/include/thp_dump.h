// Dump files (raw.dat, diff.dat and their dated copies) and the triggers that write them: the
// continuous dump switched by mode 1076, the frame history behind the break-line and key-triggered
// dumps, the disconnection dump thread, the volume-key thread and the test mode.
//
// Paths are system paths ("/data/vendor/touch/raw.dat"); the files live under the device root.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_project_info;
struct touch_param;
struct FRAME_DATA;
struct point_report;

#define THP_DUMP_DIR "/data/vendor/touch/"
#define THP_DUMP_RAW_PATH THP_DUMP_DIR "raw.dat"
#define THP_DUMP_DIFF_PATH THP_DUMP_DIR "diff.dat"
// Streams that are used by the test mode while a user's continuous dump runs.
#define THP_DUMP_TEST_RAW_PATH THP_DUMP_DIR "test_raw.dat"
#define THP_DUMP_TEST_DIFF_PATH THP_DUMP_DIR "test_diff.dat"

// A dump file is written to while its size is at most this (1 GiB).
#define THP_DUMP_SIZE_LIMIT 1073741824LL
// The whole dump folder is kept within this (1 GiB): the files being written (raw.dat, diff.dat
// and the test mode's own pair) count, and the dated copies (history dumps, test-mode tables and
// recordings) make room for a new one, oldest first; a copy that finds no room is not written.
#define THP_DUMP_FOLDER_BUDGET THP_DUMP_SIZE_LIMIT

#define THP_DUMP_VERSION_LEN 64
#define THP_DUMP_HEADER_FIXED 424  // version text and hw_project_info
#define THP_DUMP_RECORD_FIXED 3360  // touch_param and FRAME_DATA
#define THP_DUMP_KEY_DEBUG_OFFSET 272  // in FRAME_DATA: copy of tp_key_debug_infor
// Largest panel of the algorithm (and of the dumps).
#define THP_DUMP_MAX_NODES 2500
#define THP_DUMP_MAX_LINES 100

#define THP_BREAKLINE_FRAMES 1000
#define THP_KEY_DUMP_FRAMES 15000

// Sizes in bytes for a panel of rows x columns (f scan frequencies, normalise: K and B lists).
long thp_dump_header_size(int rows, int columns, int freq_num, int normalize);
long thp_dump_raw_record_size(int rows, int columns);
long thp_dump_diff_record_size(int rows, int columns);

// Calendar date and time (UTC) of seconds since 1970-01-01 00:00:00 UTC.
struct thp_date {
    int year;
    int month;   // 1-12
    int day;     // 1-31
    int hour;
    int minute;
    int second;
};
void thp_utc_date(int64_t seconds, struct thp_date* out);

// File routines. Create: 0, or -1 (logged) when the file cannot be made. Write: the length, or -1
// when the write was short or the file was above the size limit (it is then re-created empty).
int thp_create_raw_file(const char* path, FILE** stream);
int thp_create_diff_file(const char* path, FILE** stream);
long thp_write_dump_data(const void* bytes, size_t length, const char* path, FILE* stream);
// The raw.dat header; 0, or -1 at the first failed write.
int thp_write_dump_header(struct hw_project_info* info, struct FRAME_DATA* frame, const char* path,
                          FILE* stream, const int32_t* base, const int32_t* self_base0,
                          const int32_t* self_base1);

// The continuous dump writer, every frame: 0, or -1 when the dump failed and was switched off.
int thp_save_dump_frame(struct hw_project_info* info, struct touch_param* param,
                        struct FRAME_DATA* frame, struct point_report* report);

// The test mode's text table of one frame (after may be null); 0 or -1.
int thp_save_single_frame(const int32_t* before, const int32_t* after, int columns, int rows,
                          const char* name);

// Frame history.
int thp_history_alloc(int frames);
void thp_history_free(void);
void thp_history_record_frame(struct hw_project_info* info, struct touch_param* param,
                              struct FRAME_DATA* frame, struct point_report* report);
// Writes the newest count frames to a new pair of files; 0, or -1 when nothing or not all was
// written.
int thp_history_save_files(struct hw_project_info* info, int count, const char* raw_path,
                           const char* diff_path);
void thp_breakline_alloc_memory(struct touch_param* param);
void thp_breakline_dump(struct touch_param* param);
// Frames the history holds room for (0 without a history) and has recorded so far.
int thp_history_capacity(void);
int thp_history_recorded(void);

// Disconnection dump thread.
int disconnect_dump_pthread_init(void);
int thp_disconnect_dump_init(struct touch_param* param);
// Called by the frame loop while the algorithm asks for a disconnection dump.
void thp_disconnect_dump_signal(void);

// Volume-key dump thread.
int thp_get_event_init(struct touch_param* param);
// Stops the key-dump thread (joined): for a start-up that fails after thp_get_event_init. Not
// under the command lock (the thread takes it on its way out).
void thp_get_event_exit(void);
int search_dir(void);
void thp_send_dump_event(int open);
// 1 while the key-dump thread runs.
int thp_key_dump_running(void);

// Test mode and the start-up reset of the dump fields.
void thp_test_mode(struct hw_project_info* info, struct touch_param* param,
                   struct point_report* report, struct FRAME_DATA* frame);
void thp_dump_param_reset(struct touch_param* param);
// Test hook: the folder's budget in bytes (<= 0 restores THP_DUMP_FOLDER_BUDGET); the folder is
// looked at anew on the next copy.
void thp_dump_set_folder_budget_for_test(long long bytes);

#ifdef __cplusplus
}
#endif
