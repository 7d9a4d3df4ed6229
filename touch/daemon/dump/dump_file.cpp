// Dump file layouts and routines: sizes, the size-limited write, the raw.dat header, raw and diff
// records, the UTC date of file names, and the test mode's text table.
#include "dump_internal.h"

#include "device_root.h"
#include "thp_log.h"
#include "thp_param_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

// write_raw_record copies the parameters and the frame back to back and uses THP_DUMP_RECORD_FIXED
// as the offset of the raw map after them. If either struct changes size, the build stops here
// instead of every later field of the record moving silently.
static_assert(sizeof(touch_param) + sizeof(FRAME_DATA) == THP_DUMP_RECORD_FIXED);
static_assert(THP_DUMP_VERSION_LEN + sizeof(hw_project_info) == THP_DUMP_HEADER_FIXED);
static_assert(offsetof(FRAME_DATA, key_debug_copy) == THP_DUMP_KEY_DEBUG_OFFSET);
// key_debug_copy fills the frame from its offset to its very end, so no field may be added after
// it.
static_assert(sizeof(FRAME_DATA) - THP_DUMP_KEY_DEBUG_OFFSET == sizeof(tp_key_debug_infor));

namespace thpdump {

namespace {

// Stands in for any map or line list that is absent. Callers read a whole map from it without a
// bounds check, so rows * columns, and rows + columns, must not exceed THP_DUMP_MAX_NODES.
const int32_t kZeros[THP_DUMP_MAX_NODES] = {};

// Bounded formatting into a text buffer; the text stops at its end.
__attribute__((format(printf, 4, 5))) void append(char* buffer, size_t capacity, size_t* used,
                                                  const char* fmt, ...) {
    // One byte is kept for the terminator: once *used reaches capacity - 1, further calls add
    // nothing.
    if (*used + 1 >= capacity) return;
    va_list args;
    va_start(args, fmt);
    const int k = std::vsnprintf(buffer + *used, capacity - *used, fmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what fitted, hence the clamp. With capacity 10
    // and 7 used, a 5-character text adds 2, and *used stops at 9.
    if (k > 0) *used += std::min(static_cast<size_t>(k), capacity - 1 - *used);
}

// The getters below ask the algorithm for a map only once its context exists; before that they
// give null, which or_zeros turns into zeros in the file.
bool alg_ready() {
    return *get_alg_context_cell() != nullptr;
}

}  // namespace

// Line counts cover both axes: 16 rows by 36 columns give 576 nodes and 52 lines. A null info
// returns the Panel as constructed.
Panel panel_of(const hw_project_info* info) {
    Panel p;
    if (info == nullptr) return p;
    p.rows = info->hw.hal_row_num;
    p.columns = info->hw.hal_col_num;
    p.nodes = p.rows * p.columns;
    p.lines = p.rows + p.columns;
    p.freq_num = info->hw.scan_freq_num;
    p.normalize = info->hw.kb_raw_normalize != 0;
    return p;
}

// A null path becomes an empty string, which the functions that open files treat as a failed open.
std::string host_path(const char* system_path) {
    return system_path == nullptr ? std::string() : platform::device_path(system_path);
}

const int32_t* or_zeros(const int32_t* values) {
    return values != nullptr ? values : kZeros;
}

const int32_t* alg_map(int which) {
    return alg_ready() ? alg_get_map(which) : nullptr;
}
const int32_t* alg_base() {
    return alg_ready() ? alg_get_base_map() : nullptr;
}
const int32_t* alg_self_base(int which) {
    return alg_ready() ? alg_get_self_base(which) : nullptr;
}

// A record stores the frame's bytes, so the data behind key_debug_infor reaches the file only
// through this copy, which has to be made before the frame is written. A null pointer clears the
// copy so that no earlier frame's values remain.
void copy_key_debug(FRAME_DATA* frame) {
    if (frame->key_debug_infor != nullptr)
        std::memcpy(frame->key_debug_copy, frame->key_debug_infor, sizeof frame->key_debug_copy);
    else
        std::memset(frame->key_debug_copy, 0, sizeof frame->key_debug_copy);
}

// path must name the file that stream writes to, because the size is looked up by path. The check
// comes before the write, so a file of exactly the limit still takes one more piece and ends above
// it. Write::limit means that these bytes were dropped and the file was emptied; the stream stays
// open and remains the caller's.
Write write_limited(const void* bytes, size_t length, const char* path, FILE* stream) {
    const std::string host = host_path(path);
    struct stat st;
    // Data still buffered in the stream does not count.
    const long long size = stat(host.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    if (size <= THP_DUMP_SIZE_LIMIT) {
        if (stream == nullptr) return Write::error;
        return std::fwrite(bytes, 1, length, stream) == length ? Write::ok : Write::error;
    }
    // Above the limit: the file starts again empty.
    FILE* again = host.empty() ? nullptr : std::fopen(host.c_str(), "wb");
    if (again == nullptr) {
        thp_dae_log(THP_LOG_ERR, "%s:can't create raw file\n", "thp_create_raw_file");
        return Write::error;
    }
    // Opening with "wb" has already cut the file to zero length; this handle has no other use.
    std::fclose(again);
    return Write::limit;
}

// The record is assembled in memory and written with one call, so the size limit is tested once
// and cannot split it. For 16 rows and 36 columns the map takes 2304 bytes and each line list 208,
// giving THP_DUMP_RECORD_FIXED + 2720.
Write write_raw_record(const char* path, FILE* stream, const Panel& p, const touch_param& param,
                       const FRAME_DATA& frame, const int32_t* raw, const int32_t* self0,
                       const int32_t* self1, std::vector<uint8_t>& buffer) {
    const size_t map = 4u * static_cast<size_t>(p.nodes);
    const size_t line = 4u * static_cast<size_t>(p.lines);
    const size_t total = THP_DUMP_RECORD_FIXED + map + 2 * line;
    // The caller's buffer only grows and is reused between records, so it may be longer than this
    // one; total, not buffer.size(), is the length to write.
    if (buffer.size() < total) buffer.resize(total);
    uint8_t* out = buffer.data();
    std::memcpy(out, &param, sizeof param);
    std::memcpy(out + sizeof param, &frame, sizeof frame);
    std::memcpy(out + THP_DUMP_RECORD_FIXED, or_zeros(raw), map);
    std::memcpy(out + THP_DUMP_RECORD_FIXED + map, or_zeros(self0), line);
    std::memcpy(out + THP_DUMP_RECORD_FIXED + map + line, or_zeros(self1), line);
    return write_limited(out, total, path, stream);
}

Write write_diff_record(const char* path, FILE* stream, const Panel& p, const FRAME_DATA& frame,
                        const int32_t* first, const int32_t* second, std::vector<uint8_t>& buffer) {
    const size_t map = 4u * static_cast<size_t>(p.nodes);
    if (buffer.size() < sizeof frame + map) buffer.resize(sizeof frame + map);
    std::memcpy(buffer.data(), &frame, sizeof frame);
    std::memcpy(buffer.data() + sizeof frame, or_zeros(first), map);
    // The size is tested again before the second map, so Write::limit can come from either half.
    Write w = write_limited(buffer.data(), sizeof frame + map, path, stream);
    if (w != Write::ok) return w;
    return write_limited(or_zeros(second), map, path, stream);
}

// h.info must not be null: its bytes are written and its K list is read. The order of the pieces
// is the file layout, and their sum has to agree with thp_dump_header_size.
Write write_header(const HeaderSource& h, const char* path, FILE* stream) {
    const Panel p = panel_of(h.info);
    const size_t map = 4u * static_cast<size_t>(p.nodes);
    const size_t line = 4u * static_cast<size_t>(p.lines);
    char version[THP_DUMP_VERSION_LEN] = {};
    // A fixed-width field: longer versions are cut to leave a terminator, shorter ones are padded
    // with zeros.
    std::snprintf(version, sizeof version, "%s", h.version != nullptr ? h.version : "");
    struct Piece {
        const void* bytes;
        size_t length;
    };
    const Piece pieces[] = {
            {version, sizeof version},      {h.info, sizeof *h.info},
            {or_zeros(h.mapping_x), map},   {or_zeros(h.mapping_y), map},
            {or_zeros(h.base), map},        {or_zeros(h.self_base0), line},
            {or_zeros(h.self_base1), line},
    };
    for (const Piece& piece : pieces) {
        const Write w = write_limited(piece.bytes, piece.length, path, stream);
        if (w != Write::ok) return w;
    }
    if (!p.normalize) return Write::ok;
    // K then B: F maps each; a list that does not exist is written as zeros.
    const size_t list = map * static_cast<size_t>(p.freq_num);
    for (const int32_t* l : {static_cast<const int32_t*>(h.info->normalize_k_list), h.b_list}) {
        if (l != nullptr) {
            const Write w = write_limited(l, list, path, stream);
            if (w != Write::ok) return w;
            continue;
        }
        // kZeros is only sure to cover one map, so an absent list is written map by map, to the
        // same length as a real one.
        for (int f = 0; f < p.freq_num; ++f) {
            const Write w = write_limited(kZeros, map, path, stream);
            if (w != Write::ok) return w;
        }
    }
    return Write::ok;
}

// Takes the pointer by reference and clears it, so a repeated call does nothing.
void close_stream(FILE*& stream) {
    if (stream == nullptr) return;
    std::fflush(stream);
    std::fclose(stream);
    stream = nullptr;
}

}  // namespace thpdump

using namespace thpdump;

extern "C" {

// Three node maps make 12 * n, two line lists 8 * s, and the K and B lists 8 * n per frequency.
// With 16 rows, 36 columns and 3 frequencies: 6912 + 416 + 13824 = 21152 bytes beyond the fixed
// part.
long thp_dump_header_size(int rows, int columns, int freq_num, int normalize) {
    const long n = static_cast<long>(rows) * columns;
    const long s = rows + columns;
    long size = THP_DUMP_HEADER_FIXED + 12 * n + 8 * s;
    if (normalize) size += 8 * n * freq_num;
    return size;
}

long thp_dump_raw_record_size(int rows, int columns) {
    return THP_DUMP_RECORD_FIXED + 4L * rows * columns + 8L * (rows + columns);
}

// The frame plus two maps of 4-byte values, as write_diff_record lays them out.
long thp_dump_diff_record_size(int rows, int columns) {
    return static_cast<long>(sizeof(FRAME_DATA)) + 8L * rows * columns;
}

void thp_utc_date(int64_t seconds, struct thp_date* out) {
    std::memset(out, 0, sizeof *out);
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // A time that cannot be converted leaves all fields zero, recognisable by month 0.
    if (gmtime_r(&t, &tm) == nullptr) return;
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
}

// Empties an existing file. On success the caller owns the stream; on failure *stream is null.
int thp_create_raw_file(const char* path, FILE** stream) {
    const std::string host = host_path(path);
    *stream = host.empty() ? nullptr : std::fopen(host.c_str(), "wb");
    if (*stream == nullptr) {
        thp_dae_log(THP_LOG_ERR, "%s:can't create raw file\n", "thp_create_raw_file");
        return -1;
    }
    return 0;
}

int thp_create_diff_file(const char* path, FILE** stream) {
    const std::string host = host_path(path);
    *stream = host.empty() ? nullptr : std::fopen(host.c_str(), "wb");
    if (*stream == nullptr) {
        thp_dae_log(THP_LOG_ERR, "%s:can't create diff file\n", "thp_create_diff_file");
        return -1;
    }
    return 0;
}

// Write::limit and Write::error both come back as -1, so the caller cannot tell an emptied file
// from a failed write.
long thp_write_dump_data(const void* bytes, size_t length, const char* path, FILE* stream) {
    return write_limited(bytes, length, path, stream) == Write::ok ? static_cast<long>(length) : -1;
}

int thp_write_dump_header(struct hw_project_info* info, struct FRAME_DATA* frame, const char* path,
                          FILE* stream, const int32_t* base, const int32_t* self_base0,
                          const int32_t* self_base1) {
    HeaderSource h;
    h.version = alg_get_version(info);
    h.info = info;
    hal_get_mapping(&h.mapping_x, &h.mapping_y);
    h.base = base;
    h.self_base0 = self_base0;
    h.self_base1 = self_base1;
    // Without a frame there is no B list, and write_header fills its place with zeros.
    h.b_list = frame != nullptr ? frame->normalize_b_list : nullptr;
    return write_header(h, path, stream) == Write::ok ? 0 : -1;
}

int thp_save_single_frame(const int32_t* before, const int32_t* after, int columns, int rows,
                          const char* name) {
    if (before == nullptr || columns <= 0 || rows <= 0 || name == nullptr) return -1;
    // Room for the widest values ("%5d," of -2147483648 is 12 characters).
    const size_t capacity = 32 + 12u * static_cast<size_t>(columns) +
                            static_cast<size_t>(rows) * (12u * static_cast<size_t>(columns) + 8);
    // Sized for one table and shared by both. For 36 columns and 16 rows: 32 + 432 + 16 * 440 =
    // 7504 bytes.
    char* buffer = static_cast<char*>(std::calloc(capacity, 1));
    if (buffer == nullptr) return -1;
    char path[128];
    const int n = std::snprintf(path, sizeof path, "%s%s", THP_DUMP_DIR, name);
    // A name that does not fit in path is handled as a failed open, so no file is created under a
    // shortened name.
    const std::string host = n > 0 && static_cast<size_t>(n) < sizeof path ? host_path(path) : "";
    FILE* f = host.empty() ? nullptr : std::fopen(host.c_str(), "w");
    if (f == nullptr) {
        thp_dae_log(THP_LOG_ERR, "%s:can't open file:%s\n", "thp_save_single_frame", path);
        std::free(buffer);
        return -1;
    }
    // Maps are row-major. Each table starts again at the head of the buffer, which is free because
    // fwrite has already taken the previous text.
    auto table = [&](const char* heading, const int32_t* map) {
        size_t used = 0;
        append(buffer, capacity, &used, "%s      ", heading);
        for (int c = 0; c < columns; ++c) append(buffer, capacity, &used, "TX%-4d", c);
        append(buffer, capacity, &used, "\n");
        for (int r = 0; r < rows; ++r) {
            append(buffer, capacity, &used, "RX%-2d", r);
            for (int c = 0; c + 1 < columns; ++c)
                append(buffer, capacity, &used, "%5d,", map[r * columns + c]);
            // The last column is printed apart to end the row with a newline instead of a comma;
            // columns > 0, checked on entry, keeps the index valid.
            append(buffer, capacity, &used, "%5d\n", map[r * columns + columns - 1]);
        }
        std::fwrite(buffer, 1, used, f);
    };
    table("before filter\n", before);
    if (after != nullptr) table("after filter\n", after);
    std::free(buffer);
    std::fclose(f);
    return 0;
}

}  // extern "C"
