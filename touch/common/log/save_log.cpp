// Save-log queue and writer. Lines are queued by every module logger once the writer runs; the
// writer takes them slot by slot, so a producer never refills a slot that is still to be written.
#include "save_log.h"
#include "thp_mutex.h"
#include "thp_log.h"
#include "thp_param.h"

#include "device_root.h"
#include "utils/unique_fd.h"

#include <android/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kTag = "[THP-LOG]";

// Ring of formatted lines: the pending ones start at read_index and wrap round the end of slots,
// so write_index equals (read_index + pending) modulo the slot count. The two indexes are equal
// both when the queue is empty and when it is full; pending tells these states apart. The mutex
// guards the other fields.
struct LineQueue {
    char slots[SAVE_LOG_QUEUE_SLOTS][SAVE_LOG_SLOT_SIZE];
    // Bytes to write from a slot, without the terminating zero, so at most SAVE_LOG_SLOT_SIZE - 1.
    int lengths[SAVE_LOG_QUEUE_SLOTS];
    int write_index;
    int read_index;
    int pending;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// The static initialisers make the mutex and the condition usable before save_log_start. The
// condition keeps its default clock, CLOCK_REALTIME, and the deadline in wait_for_batch has to use
// the same one.
LineQueue g_queue = {{}, {}, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

int g_running = 0;  // written by the writer thread, read by every logger

// The writer thread, owned by whoever starts and stops it (start-up).
pthread_t g_writer;
// g_writer names a joinable thread only while this is true. No lock guards the flag, so a start
// and a stop must not overlap.
bool g_writer_started = false;
bool g_stop = false;  // under the queue's mutex: the writer writes what is pending and ends

// The stream, its byte count and its path have no lock: save_log_start sets them before the thread
// exists and save_log_stop clears them after the join. In between, the writer changes them through
// write_line.
FILE* g_file = nullptr;
int64_t g_bytes = 0;
// open_log_file sizes its path buffers by this array, so a path that fitted there is copied here
// uncut.
char g_path[100] = "";  // system path of the open file

time_t real_now() {
    return time(nullptr);
}
void real_sleep(unsigned seconds) {
    sleep(seconds);
}
// Replaceable through save_log_set_clock, so the wait for a valid date can run without real time
// passing. The times inside saved lines do not go through g_now.
time_t (*g_now)() = real_now;
void (*g_sleep)(unsigned) = real_sleep;

// Goes straight to the Android log. A module logger would call thp_log_callback, and the act of
// writing a line could then queue further lines.
#define LOG_LINE(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)

enum class StampKind { Date, Folder };

// Date or folder-time text of the wall clock ("" when the local time is unknown).
void get_current_timestamp(char* out, size_t size, StampKind kind) {
    out[0] = '\0';
    time_t now = g_now();
    struct tm tmv;
    if (localtime_r(&now, &tmv) == nullptr) {
        LOG_LINE("%s:Unable to get local time", "get_current_timestamp");
        return;
    }
    char text[80];
    if (kind == StampKind::Date) {
        snprintf(text, sizeof text, "%04d-%02d-%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                 tmv.tm_mday);
    } else {
        // Gives 19 characters, such as 2024-05-06-07:08:09. The fields run from year to second
        // with leading zeros, so sorting folder names as text also sorts them by time.
        snprintf(text, sizeof text, "%04d-%02d-%02d-%02d:%02d:%02d", tmv.tm_year + 1900,
                 tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    }
    snprintf(out, size, "%.20s", text);  // at most 20 characters
}

// Line time "%02d-%02d %02d:%02d:%02d.%03ld" of the real-time clock.
void line_time_text(char* out, size_t size) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    if (localtime_r(&ts.tv_sec, &tmv) == nullptr) {
        // The caller still saves its line, just with an empty time.
        out[0] = '\0';
        return;
    }
    char text[80];
    // Gives 18 characters, such as 05-06 07:08:09.123; dividing the nanoseconds by 1000000 leaves
    // the milliseconds.
    snprintf(text, sizeof text, "%02d-%02d %02d:%02d:%02d.%03ld", tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<long>(ts.tv_nsec / 1000000));
    snprintf(out, size, "%.20s", text);
}

// Bounded "a/b" or "a/b/c": false when the result does not fit.
bool join_path(char* out, size_t size, const char* a, const char* b, const char* c = nullptr) {
    int n = c ? snprintf(out, size, "%s/%s/%s", a, b, c) : snprintf(out, size, "%s/%s", a, b);
    // snprintf returns the length it needed, without the terminating zero. With a size of 100, a
    // 99-character path passes and a 100-character one is refused.
    return n >= 0 && static_cast<size_t>(n) < size;
}

void close_file() {
    if (g_file != nullptr) {
        fflush(g_file);
        fclose(g_file);
        g_file = nullptr;
    }
    g_path[0] = '\0';
}

// Opens "palpo.log" for appending inside the folder (system path), never through a symbolic link.
FILE* open_in_folder(const char* folder, bool create) {
    std::string host_dir = platform::device_path(folder);
    if (host_dir.empty()) return nullptr;
    platform::UniqueFd fd;
    {
        // The file is opened relative to this descriptor, so replacing the folder by a link after
        // this step cannot lead the openat elsewhere. O_NOFOLLOW covers just the last part of a
        // path, hence its use in both opens.
        const platform::UniqueFd dir(
            open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return nullptr;
        const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
        fd.reset(openat(dir.get(), SAVE_LOG_FILE_NAME, flags, 0640));
    }
    if (!fd) return nullptr;
    struct stat st;
    // Tests the file that was really opened, not whatever the name refers to by now.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The umask may have removed bits from the mode given to openat, and a reused file may carry
    // another mode.
    if (create) fchmod(fd.get(), 0640);
    FILE* f = fdopen(fd.get(), "a");
    // If fdopen fails, the UniqueFd still closes the descriptor; without the release on success it
    // would be closed twice.
    if (f != nullptr) (void)fd.release();  // the stream owns it now
    return f;
}

// Size of a regular file (0 when missing); -1 for anything that is not a plain file.
long file_size(const char* system_path) {
    std::string host = platform::device_path(system_path);
    struct stat st;
    // lstat does not follow a link, so a link named like the log file gives -1. A missing file
    // gives 0, which lets open_log_file use a folder that has no log file yet.
    if (host.empty() || lstat(host.c_str(), &st) != 0) return 0;
    if (!S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

bool path_exists(const char* system_path) {
    std::string host = platform::device_path(system_path);
    struct stat st;
    return !host.empty() && lstat(host.c_str(), &st) == 0;
}

bool is_dir_entry(const std::string& host_dir, const struct dirent* e) {
    if (e->d_type == DT_DIR) return true;
    // Some file systems do not fill in d_type; only then is the extra lstat needed. A link to a
    // directory is not accepted as a directory.
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return lstat((host_dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_entry(const std::string& host_dir, const struct dirent* e) {
    if (e->d_type == DT_REG) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return lstat((host_dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes one queued line, rolling the file over when it is full or gone.
void write_line(const char* text, int length) {
    // The first pass may end in opening another file; the second then writes the line there. Two
    // passes bound the work when the trouble persists.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (g_file == nullptr) return;
        // A file exactly at the limit still takes a line and may end above it. open_log_file
        // compares in the same way, so a file refused here is not picked again.
        if (g_bytes > SAVE_LOG_FILE_LIMIT) {
            LOG_LINE("%s:log full, create new log file!", "write_log");
            if (open_log_file() == 0) return;
            continue;
        }
        if (length <= 0) return;
        // Success means that the stream took the bytes; save_log_write_pending flushes them after
        // the batch.
        if (fwrite(text, 1, static_cast<size_t>(length), g_file) == static_cast<size_t>(length)) {
            g_bytes += length;
            return;
        }
        LOG_LINE("%s:write log file failed!", "write_log");
        if (path_exists(g_path)) {
            LOG_LINE("%s:log file %s exist, but write failed", "write_log", g_path);
            return;
        }
        LOG_LINE("%s:log file %s not exist, open new log file", "write_log", g_path);
        if (open_log_file() == 0) return;
    }
}

// Waits until a batch is pending or the wait times out. The count is checked before every wait,
// so a wake that came while the writer was writing is not lost.
// False when the writer is to stop (after writing what is pending).
bool wait_for_batch() {
    thp::MutexGuard lock(&g_queue.mutex);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    // One absolute deadline for the whole wait, so an early wake does not extend it. After a
    // time-out the result is still true, and fewer lines than a batch get written.
    until.tv_sec += SAVE_LOG_WAIT_SECONDS;
    while (g_queue.pending < SAVE_LOG_BATCH_LINES && !g_stop) {
        if (pthread_cond_timedwait(&g_queue.cond, &g_queue.mutex, &until) == ETIMEDOUT) break;
    }
    return !g_stop;
}

void* write_log(void*) {
    prctl(PR_SET_NAME, "touch-save-log", 0, 0, 0);
    // From here on thp_log_callback accepts lines.
    __atomic_store_n(&g_running, 1, __ATOMIC_RELEASE);
    bool more = true;
    while (more) {
        more = wait_for_batch();
        // Runs once more after wait_for_batch has returned false, so lines pending at the stop
        // reach the file before the thread ends.
        save_log_write_pending();
    }
    return nullptr;
}

}  // namespace

extern "C" {

void thp_log_callback(const char* line) {
    if (line == nullptr || __atomic_load_n(&g_running, __ATOMIC_ACQUIRE) != 1) return;
    thp::MutexGuard lock(&g_queue.mutex);
    // When the queue is full the new line is dropped and the older ones stay.
    if (g_queue.pending < SAVE_LOG_QUEUE_SLOTS) {
        char stamp[24];
        // Both clocks are read under the mutex, so the lines stand in the queue in the order of
        // their stamps unless the wall clock is set back.
        line_time_text(stamp, sizeof stamp);
        struct timespec mono;
        clock_gettime(CLOCK_MONOTONIC, &mono);
        const int w = g_queue.write_index;
        int n = snprintf(g_queue.slots[w], SAVE_LOG_SLOT_SIZE, "[%8ld.%06ld] %s %s\n",
                         static_cast<long>(mono.tv_sec), static_cast<long>(mono.tv_nsec / 1000),
                         stamp, line);
        if (n < 0) n = 0;
        // snprintf returns the uncut length. With 256-byte slots, a 400-character message needs 18
        // + 18 + 1 + 400 + 1 = 438 bytes, so 255 is stored and the final newline is lost.
        g_queue.lengths[w] = n > SAVE_LOG_SLOT_SIZE - 1 ? SAVE_LOG_SLOT_SIZE - 1 : n;
        g_queue.write_index = (w + 1) % SAVE_LOG_QUEUE_SLOTS;
        g_queue.pending++;
    }
    // A batch is due, or the queue is full and this line was dropped: wake the writer.
    if (g_queue.pending >= SAVE_LOG_BATCH_LINES) pthread_cond_signal(&g_queue.cond);
}

void save_log_write_pending(void) {
    // The count is taken once, so loggers that keep adding lines cannot hold this loop; later
    // lines wait for the next call. It relies on a single consumer, as another one could empty
    // slots counted here.
    const int batch = save_log_pending_count();
    char line[SAVE_LOG_SLOT_SIZE];
    for (int i = 0; i < batch; ++i) {
        int length;
        {
            // The slot is copied and freed under the mutex, and the file is written after its
            // release, so loggers do not wait for the disk.
            thp::MutexGuard lock(&g_queue.mutex);
            const int r = g_queue.read_index;
            length = g_queue.lengths[r];
            memcpy(line, g_queue.slots[r], sizeof line);
            memset(g_queue.slots[r], 0, SAVE_LOG_SLOT_SIZE);
            g_queue.lengths[r] = 0;
            g_queue.read_index = (r + 1) % SAVE_LOG_QUEUE_SLOTS;
            g_queue.pending--;
        }
        write_line(line, length);
    }
    if (g_file != nullptr) fflush(g_file);
}

// Returns 1 with g_file, g_path and g_bytes set, or 0 with no file open. It reuses the first
// folder in name order whose log file is not above the limit, and makes a new folder if there is
// none.
int open_log_file(void) {
    // Closing flushes the old file before its size is read below. Otherwise buffered lines would
    // be missing from the size and a full file could be chosen again.
    close_file();

    char date[24];
    get_current_timestamp(date, sizeof date, StampKind::Date);
    // Folder names come from the clock, so a date in 1970 is given up to 30 seconds to change;
    // after that the date is used as it is. The caller is blocked meanwhile.
    for (int i = 0; i < 30 && strncmp(date, "1970", 4) == 0; ++i) {
        LOG_LINE("%s:wait for time ready, sleep 1s, then retry!", "open_log_file");
        g_sleep(1);
        get_current_timestamp(date, sizeof date, StampKind::Date);
    }

    const std::string host_dir = platform::device_path(SAVE_LOG_DIR);
    if (host_dir.empty() || access(host_dir.c_str(), R_OK | W_OK) != 0) {
        LOG_LINE("%s:can't not access %s", "open_log_file", SAVE_LOG_DIR);
        return 0;
    }
    struct dirent** entries = nullptr;
    // scandir allocates the array and its entries; both are freed after the two loops, so a return
    // added in between must free them too.
    int n = scandir(host_dir.c_str(), &entries, nullptr, alphasort);
    if (n < 0) {
        LOG_LINE("%s:open %s dir failed", "open_log_file", SAVE_LOG_DIR);
        return 0;
    }
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const struct dirent* e = entries[i];
        if (e->d_name[0] == '.') continue;
        LOG_LINE("%s:%s/%s type is %d", "open_log_file", SAVE_LOG_DIR, e->d_name, e->d_type);
        ++count;
        // g_file was null before the loop, so non-null means a file is already chosen; the
        // remaining entries are just counted.
        if (g_file != nullptr || !is_dir_entry(host_dir, e)) continue;
        char folder[sizeof g_path];
        char path[sizeof g_path];
        if (!join_path(folder, sizeof folder, SAVE_LOG_DIR, e->d_name) ||
            !join_path(path, sizeof path, folder, SAVE_LOG_FILE_NAME))
            continue;
        long size = file_size(path);
        LOG_LINE("%s:check log file %s, size is %ld", "open_log_file", path, size);
        if (size < 0 || size > SAVE_LOG_FILE_LIMIT) continue;
        g_file = open_in_folder(folder, true);
        if (g_file != nullptr) {
            LOG_LINE("%s:open log file is %s", "open_log_file", path);
            snprintf(g_path, sizeof g_path, "%s", path);
            // The old content counts towards the limit.
            g_bytes = size;
        } else {
            LOG_LINE("%s:open %s failed", "open_log_file", path);
        }
    }
    LOG_LINE("%s:history log count is %d", "open_log_file", count);
    // Folders count as history but are not deleted. With 4 folders, 2 files and a link, 7 falls to
    // 5 once both files are gone and stays above the 3 to keep.
    for (int i = 0; i < n && count > SAVE_LOG_KEEP_HISTORY; ++i) {
        const struct dirent* e = entries[i];
        if (e->d_name[0] == '.' || !is_regular_entry(host_dir, e)) continue;
        LOG_LINE("%s:delete history log: %s", "open_log_file", e->d_name);
        unlinkat(AT_FDCWD, (host_dir + "/" + e->d_name).c_str(), 0);
        --count;
    }
    for (int i = 0; i < n; ++i) free(entries[i]);
    free(entries);
    if (g_file != nullptr) return 1;

    char stamp[24];
    get_current_timestamp(stamp, sizeof stamp, StampKind::Folder);
    LOG_LINE("%s:current time is %s", "open_log_file", stamp);
    char folder[sizeof g_path];
    char path[sizeof g_path];
    if (!join_path(folder, sizeof folder, SAVE_LOG_DIR, stamp) ||
        !join_path(path, sizeof path, folder, SAVE_LOG_FILE_NAME)) {
        LOG_LINE("%s:create %s failed", "open_log_file", SAVE_LOG_DIR);
        return 0;
    }
    if (!path_exists(folder)) {
        LOG_LINE("%s:dir %s not exist, create it", "open_log_file", folder);
        const std::string host_folder = platform::device_path(folder);
        if (host_folder.empty() || mkdir(host_folder.c_str(), 0750) != 0) {
            LOG_LINE("%s:create %s failed", "open_log_file", folder);
            return 0;
        }
        // mkdir applies the umask, so the mode is set again.
        chmod(host_folder.c_str(), 0750);
    }
    g_file = open_in_folder(folder, true);
    if (g_file == nullptr) {
        LOG_LINE("%s:open/create %s failed", "open_log_file", path);
        return 0;
    }
    snprintf(g_path, sizeof g_path, "%s", path);
    g_bytes = 0;
    LOG_LINE("%s:current log file is %s", "open_log_file", path);
    return 1;
}

// Returns 0 when the writer runs, also if it was already started, and -1 for mode 0 or a failure.
int save_log_start(int mode) {
    if (mode == 0) {
        LOG_LINE("%s:close save log mode", "save_log_init");
        return -1;
    }
    if (g_writer_started) return 0;
    // Opened before the thread is created, so the caller learns of a failure and the writer starts
    // with a file.
    if (open_log_file() == 0) return -1;
    {
        thp::MutexGuard lock(&g_queue.mutex);
        // An earlier save_log_stop leaves this true, and a new writer would end after its first
        // round.
        g_stop = false;
    }
    int err = pthread_create(&g_writer, nullptr, write_log, nullptr);
    if (err != 0) {
        LOG_LINE("%s:create thread for save log failed, result is %d", "save_log_init", err);
        return -1;
    }
    g_writer_started = true;
    return 0;
}

void save_log_stop(void) {
    if (g_writer_started) {
        {
            thp::MutexGuard lock(&g_queue.mutex);
            // Set under the mutex, so it cannot fall between the writer's test of g_stop and its
            // wait, where the signal would be lost.
            g_stop = true;
            pthread_cond_signal(&g_queue.cond);
        }
        pthread_join(g_writer, nullptr);
        g_writer_started = false;
    }
    // Cleared after the join, because the thread sets it to 1 when it starts. The reset also has
    // to wait for the join, as it closes the file the writer uses.
    save_log_set_running(0);
    save_log_reset();
}

void save_log_init(struct touch_param* param) {
    // The result is dropped; a failure shows up in the Android log alone.
    if (param != nullptr) save_log_start(param->save_log_mode.save_log_mode);
}

void save_log_set_running(int running) {
    __atomic_store_n(&g_running, running, __ATOMIC_RELEASE);
}

int save_log_pending_count(void) {
    thp::MutexGuard lock(&g_queue.mutex);
    return g_queue.pending;
}

void save_log_set_clock(time_t (*now)(void), void (*sleep_seconds)(unsigned)) {
    g_now = now ? now : real_now;
    g_sleep = sleep_seconds ? sleep_seconds : real_sleep;
}

// Discards queued lines and closes the file. It leaves g_running and the thread alone, so no
// writer may be running.
void save_log_reset(void) {
    {
        thp::MutexGuard lock(&g_queue.mutex);
        memset(g_queue.slots, 0, sizeof g_queue.slots);
        memset(g_queue.lengths, 0, sizeof g_queue.lengths);
        g_queue.write_index = g_queue.read_index = g_queue.pending = 0;
    }
    close_file();
    g_bytes = 0;
}

// Points at the live buffer, which changes on a roll-over; it is empty when no file is open.
const char* save_log_current_path(void) {
    return g_path;
}
// Size of the current file, including what it held when it was reopened.
int64_t save_log_bytes_written(void) {
    return g_bytes;
}

}  // extern "C"
