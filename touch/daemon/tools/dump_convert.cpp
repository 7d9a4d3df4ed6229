// palpo raw: converts raw.dat and diff.dat into comma-separated tables ("<input>.csv").
//
// Nothing in the files is trusted: a panel beyond the algorithm's capacity or a header that ends
// early is reported and the conversion fails. A file that ends inside a record (a recording cut
// short) is converted up to that record, with a note, and the conversion goes on.
#include "thp_dump.h"
#include "thp_tools.h"

#include "frame_data.h"
#include "thp_alg.h"
#include "thp_param.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxFreq = 11;  // one noise value per scan frequency in FRAME_DATA
constexpr size_t kLineMax = 511;

// Formats into a line of at most 511 characters.
struct Line {
    // One byte more than kLineMax, so the terminating zero fits even when the line is full.
    char text[kLineMax + 1] = {};
    size_t used = 0;
    // The format attribute counts the implicit `this` as argument 1, so the format string is 2 and
    // its values start at 3.
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (used >= kLineMax) return;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(text + used, kLineMax + 1 - used, fmt, args);
        va_end(args);
        // vsnprintf returns the length the text would have had, not what fitted, so `used` is
        // clamped. With used at 508 and a 6-character value, 3 characters are written and used
        // becomes 511; later calls then add nothing.
        if (n > 0) used = std::min(kLineMax, used + static_cast<size_t>(n));
    }
};

// A table: ",TX%-3d" for every column, then "RX%-2d," and the row's values.
void table(FILE* out, const int32_t* map, int columns, int rows) {
    // The map is row-major with `columns` values per row, so node (r, c) is map[r * columns + c].
    // With cells of six characters and a two-digit row number, 72 columns fit into one Line (5 +
    // 71 * 7 + 6 = 508); what goes beyond is cut off.
    Line head;
    for (int c = 0; c < columns; ++c) head.add(",TX%-3d", c);
    std::fprintf(out, "%s\n", head.text);
    for (int r = 0; r < rows; ++r) {
        Line line;
        line.add("RX%-2d,", r);
        for (int c = 0; c < columns; ++c)
            line.add(c + 1 < columns ? "%6d," : "%6d", map[r * columns + c]);
        std::fprintf(out, "%s\n", line.text);
    }
}

struct Stamp {
    thp_date date;
    int us;
};
// Splits nanoseconds into whole seconds, which become the UTC date, and the microseconds left
// over: 1500000000 gives second 1 and us 500000.
Stamp stamp(int64_t time_ns) {
    Stamp s;
    thp_utc_date(time_ns / 1000000000, &s.date);
    s.us = static_cast<int>((time_ns % 1000000000) / 1000);
    return s;
}

// The raw-time line of a record (both files), on a line of its own after an empty one.
void raw_time_line(FILE* out, const FRAME_DATA& f) {
    const Stamp s = stamp(f.time);
    std::fprintf(out,
                 "\nraw time[%d-%02d-%02d %02d:%02d:%02d.%06d], frame_cnt:%ld, ic_cnt:%d, "
                 "ic_head_cnt:%d, ic_drop_frame_no:%d, ic_ms_time:%d, crc_err_cnt:%d, "
                 "head_tail_dif:%d, head:%d, tail:%d, frm_lose_cnt:%d, fm_cnt:%d, noise_M:%d, "
                 "scan_mode:%d, scan_rate_index:%d, scan_freq:%d, noise_r0:%d, noise_r1:%d, "
                 "noise_r2:%d, noise_r3:%d\n",
                 s.date.year, s.date.month, s.date.day, s.date.hour, s.date.minute, s.date.second,
                 s.us, static_cast<long>(f.frame_cnt), f.ic_cnt, f.ic_head_cnt, f.ic_drop_frame_no,
                 f.ic_ms_time, static_cast<int>(f.crc_err_cnt), static_cast<int>(f.head_tail_dif),
                 static_cast<int>(f.head), static_cast<int>(f.tail),
                 static_cast<int>(f.frm_lose_cnt), static_cast<int>(f.fm_cnt), f.noise_M,
                 f.scan_mode, f.scan_rate_index, f.scan_freq, f.noise_r0, f.noise_r1, f.noise_r2,
                 f.noise_r3);
}

// The time from one recorded stamp to another; the stamps may hold anything, so the difference
// wraps rather than overflows.
int64_t time_between(int64_t later, int64_t earlier) {
    // Unsigned subtraction is defined modulo 2^64, where signed overflow would be undefined:
    // INT64_MIN minus 1 comes out as INT64_MAX.
    return static_cast<int64_t>(static_cast<uint64_t>(later) - static_cast<uint64_t>(earlier));
}

// Reads a value at a byte offset through memcpy, because the offset need not be aligned for T. The
// range is not checked here: the caller keeps offset + sizeof(T) inside the record.
template <typename T>
T field(const uint8_t* bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// A zero length succeeds without touching `to`. On failure part of the data may already have been
// stored, so callers must not use the buffer.
bool read_exact(FILE* in, void* to, size_t length) {
    return length == 0 || std::fread(to, 1, length, in) == length;
}

// What is left of the file after the current position.
enum class Read { whole, end, partial };
// The size of `record` sets how much is asked for, so the caller sizes it to exactly one record
// beforehand. After `partial`, the buffer holds the new bytes followed by the tail of the previous
// record and must not be decoded.
Read read_record(FILE* in, std::vector<uint8_t>& record) {
    const size_t n = std::fread(record.data(), 1, record.size(), in);
    return n == record.size() ? Read::whole : n == 0 ? Read::end : Read::partial;
}

// Filled by convert_raw from the header of raw.dat and then used by convert_diff, which reads no
// panel sizes of its own. nodes is rows * columns, lines is rows + columns.
struct Panel {
    int rows = 0, columns = 0, nodes = 0, lines = 0, freq = 0;
    bool normalize = false;
};

// Reads strictly in file order: version, panel record, x and y mapping, baseline, two self
// baselines, the optional normalisation lists, then records until the end. Sections that are not
// printed must still be read, or everything after them would be taken from the wrong position.
// Also hands the version and the panel back for the diff conversion.
bool convert_raw(FILE* in, FILE* out, char (&version)[THP_DUMP_VERSION_LEN], Panel* p) {
    hw_project_info info;
    if (!read_exact(in, version, sizeof version) || !read_exact(in, &info, sizeof info)) {
        std::printf("raw file header is incomplete\n");
        return false;
    }
    // The bytes come from the file and may lack a terminator, yet they are printed with %s here
    // and in convert_diff.
    version[sizeof version - 1] = '\0';
    p->columns = info.hw.hal_col_num;
    p->rows = info.hw.hal_row_num;
    p->freq = info.hw.scan_freq_num;
    p->normalize = info.hw.kb_raw_normalize != 0;
    p->nodes = p->rows * p->columns;
    p->lines = p->rows + p->columns;
    std::fprintf(out, "alg version:%s\n", version);
    std::fprintf(out, "tx:%d, rx:%d, scan_freq_num:%d\n", p->columns, p->rows, p->freq);
    // Must come before the buffers are sized from these numbers; at least one node is also needed
    // for values[0] below. The frequency count matters here only as the number of normalisation
    // tables, so it is limited only when those are present.
    if (p->nodes <= 0 || p->nodes > THP_DUMP_MAX_NODES || p->lines > THP_DUMP_MAX_LINES ||
        (p->normalize && p->freq > kMaxFreq)) {
        std::printf("unsupported panel: tx %d, rx %d, scan_freq_num %d\n", p->columns, p->rows,
                    p->freq);
        return false;
    }
    const size_t map = static_cast<size_t>(p->nodes);
    const size_t line = static_cast<size_t>(p->lines);
    std::vector<int32_t> values(map);
    std::vector<int32_t> selfs(line);
    // `values` is reused for each node table, so it has to be printed before the next read
    // replaces it. Once a read fails, `ok` skips the remaining reads and output, and one message
    // further down covers them all.
    bool ok = read_exact(in, values.data(), 4 * map);
    if (ok) std::fprintf(out, "mapping_x[0]:%d\n", values[0]);
    ok = ok && read_exact(in, values.data(), 4 * map);
    if (ok) std::fprintf(out, "mapping_y[0]:%d\n", values[0]);
    ok = ok && read_exact(in, values.data(), 4 * map);
    if (ok) {
        std::fprintf(out, "Base\n");
        table(out, values.data(), p->columns, p->rows);
    }
    // Only the headings of the two self baselines go to the output; the values are read to move
    // past them.
    ok = ok && read_exact(in, selfs.data(), 4 * line);
    if (ok) std::fprintf(out, "sc_base_data0\n");
    ok = ok && read_exact(in, selfs.data(), 4 * line);
    if (ok) std::fprintf(out, "sc_base_data1\n");
    // The file holds the k tables of all frequencies first and then all b tables. With 3
    // frequencies that is three tables under the first heading and three under the second.
    for (const char* list : {"normalize_k_list:\n", "normalize_b_list:\n"}) {
        if (!ok || !p->normalize) break;
        std::fprintf(out, "%s", list);
        for (int f = 0; f < p->freq && ok; ++f) {
            ok = read_exact(in, values.data(), 4 * map);
            if (ok) table(out, values.data(), p->columns, p->rows);
        }
    }
    if (!ok) {
        std::printf("raw file header is incomplete\n");
        return false;
    }

    // One buffer serves all records, since each whole read overwrites it completely.
    std::vector<uint8_t> record(static_cast<size_t>(thp_dump_raw_record_size(p->rows, p->columns)));
    for (;;) {
        const Read r = read_record(in, record);
        if (r == Read::end) return true;
        if (r == Read::partial) {  // the whole records before it are converted
            std::printf("raw file ends inside a record\n");
            return true;
        }
        // The frame lies behind the parameter block. Its image pointers belong to the recording
        // process and mean nothing here, so the images are taken from the record's own bytes.
        FRAME_DATA f;
        std::memcpy(static_cast<void*>(&f), record.data() + sizeof(touch_param), sizeof f);
        raw_time_line(out, f);
        const auto* data = reinterpret_cast<const int32_t*>(record.data() + THP_DUMP_RECORD_FIXED);
        std::vector<int32_t> raw(data, data + map);
        table(out, raw.data(), p->columns, p->rows);
        // Self values follow the node image, rows first and then columns. For 3 rows and 4 columns
        // the image is data[0..11] and self0 is data[12..18], with rows at self0[0..2] and columns
        // at self0[3..6].
        std::vector<int32_t> self0(data + map, data + map + line);
        Line rx;
        rx.add("scap RX,");
        for (int i = 0; i < p->rows; ++i) rx.add("%6d,", self0[i]);
        std::fprintf(out, "%s\n", rx.text);
        Line tx;
        tx.add("scap TX,");
        for (int i = 0; i < p->columns; ++i) tx.add("%6d,", self0[p->rows + i]);
        std::fprintf(out, "%s\n", tx.text);
    }
}

// Needs a panel that convert_raw has accepted, because the record size and both image sizes come
// from it. diff.dat is read as records from its first byte.
bool convert_diff(FILE* in, FILE* out, const char* version, const Panel& p) {
    std::fprintf(out, "alg version:%s\n", version);
    std::fprintf(out, "Diff\n");
    const size_t map = static_cast<size_t>(p.nodes);
    std::vector<uint8_t> record(static_cast<size_t>(thp_dump_diff_record_size(p.rows, p.columns)));
    std::vector<int32_t> first(map), second(map);
    // Starting from zero makes a first record that already has points count as a change.
    int32_t prev_points = 0;
    int changes = 0;
    int64_t prev_time = 0, first_time = 0;
    uint16_t prev_ic_ms = 0;
    bool any = false;
    for (;;) {
        const Read r = read_record(in, record);
        if (r == Read::end) return true;
        if (r == Read::partial) {
            std::printf("diff file ends inside a record\n");
            return true;
        }
        FRAME_DATA f;
        std::memcpy(static_cast<void*>(&f), record.data(), sizeof f);
        // The offsets passed with `key` count from this block, while those passed with `image`
        // count from the start of the record.
        const uint8_t* key = record.data() + THP_DUMP_KEY_DEBUG_OFFSET;
        const uint8_t* image = record.data();
        const Stamp s = stamp(f.time);
        const int32_t points = field<int32_t>(key, 8);
        std::fprintf(out,
                     "\n\n\ntp_key_debug_infor0 raw time[%d-%02d-%02d %02d:%02d:%02d.%06d]"
                     "frame_cnt:%ld, ic_frame_cnt:%d ic_head_cnt:%d point_num:%d, mc_peak_num: %d "
                     "mc_diff_max:%d mc_diff_min:%d active_keep_en:%d \n",
                     s.date.year, s.date.month, s.date.day, s.date.hour, s.date.minute,
                     s.date.second, s.us, static_cast<long>(f.frame_cnt), f.ic_cnt, f.ic_head_cnt,
                     points, field<int32_t>(key, 492), field<int32_t>(key, 532),
                     field<int32_t>(key, 536), field<int32_t>(key, 560));
        // Compares with the previous record only: point counts 0, 1, 1, 2, 0 give running totals
        // 0, 1, 1, 2, 3.
        const int change = points != prev_points ? 1 : 0;
        changes += change;
        std::fprintf(out,
                     "tp_key_debug_infor1  raw time[%d-%02d-%02d %02d:%02d:%02d.%06d]"
                     "frame_cnt:%ld, ic_frame_cnt:%d ic_head_cnt:%d flg0:%d point_num:%d "
                     "active_keep_en:%d change_flg:%d point_change_cnt:%d \n",
                     s.date.year, s.date.month, s.date.day, s.date.hour, s.date.minute,
                     s.date.second, s.us, static_cast<long>(f.frame_cnt), f.ic_cnt, f.ic_head_cnt,
                     field<int32_t>(key, 0), points, field<int32_t>(key, 560), change, changes);
        prev_points = points;
        for (int id = 0; id < 2; ++id) {
            // Point entries are 40 bytes each and begin at byte 12 of the block, so id 0 starts at
            // 12 and id 1 at 52. input_point_num, x_res and y_res lie outside the entries and
            // print the same for both ids.
            const size_t at = 12 + 40 * static_cast<size_t>(id);
            std::fprintf(out,
                         "id %d input_point_num:%d need_report:%d point_cnt:%4d touch_status:%d "
                         "abs_x:%5d abs_y:%5d peak:%4d x_res:%d y_res:%d \n",
                         id, field<int32_t>(key, 632), field<int32_t>(key, at + 12),
                         field<int32_t>(key, at + 16), field<int32_t>(key, at + 20),
                         field<int32_t>(key, at + 24), field<int32_t>(key, at + 28),
                         field<int32_t>(key, at + 32), field<uint16_t>(key, 628),
                         field<uint16_t>(key, 630));
        }
        // The first record is its own reference, so its elapsed times print as 0.
        if (!any) first_time = prev_time = f.time;
        const int64_t since = time_between(f.time, prev_time);
        // The last number is the step of ic_ms_time since the previous record, cut to signed 16
        // bits so that it survives a wrap of a 16-bit counter: from 65530 to 4 gives 10. The first
        // record has no predecessor and prints 0.
        std::fprintf(out,
                     "thp run %5d frame_cnt %ld time_ms %2d time_ns %8d all_time s %2d frame_index "
                     "%5d %5d head_count %5d %5d ic_ms %5d %2d \n",
                     static_cast<int>(f.fm_cnt), static_cast<long>(f.frame_cnt),
                     static_cast<int>(since / 1000000), static_cast<int>(since),
                     static_cast<int>(time_between(f.time, first_time) / 1000000000), f.ic_cnt,
                     static_cast<int>(f.ic_cnt - f.fm_cnt), f.ic_head_cnt,
                     static_cast<int>(f.ic_head_cnt - f.fm_cnt), f.ic_ms_time,
                     any ? static_cast<int16_t>(f.ic_ms_time - prev_ic_ms) : 0);
        // The previous values may change only after the line above has used them.
        prev_time = f.time;
        prev_ic_ms = f.ic_ms_time;
        any = true;
        std::fprintf(out, "water_bit  water_bit_size %d\n", 100);
        // Fifty 16-bit values from byte 126 of the record, 100 bytes in all, widened because
        // table() takes 32-bit values. They print as 2 rows of 25, so value 30 lands in row 1,
        // column 5.
        int32_t water[50];
        for (int i = 0; i < 50; ++i)
            water[i] = field<int16_t>(image, 126 + 2 * static_cast<size_t>(i));
        table(out, water, 25, 2);
        raw_time_line(out, f);
        // The two node images follow the frame directly, the unfiltered one first.
        std::memcpy(first.data(), record.data() + sizeof f, 4 * map);
        std::memcpy(second.data(), record.data() + sizeof f + 4 * map, 4 * map);
        std::fprintf(out, "before filter\n");
        table(out, first.data(), p.columns, p.rows);
        std::fprintf(out, "after filter\n");
        table(out, second.data(), p.columns, p.rows);
    }
}

}  // namespace

// Converts raw.dat first and diff.dat second, an order that matters because the second conversion
// depends on the version and panel found by the first. Returns 0 when both succeed and -1
// otherwise.
extern "C" int raw_main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "-h") == 0) {
        std::printf("raw 用于将指定目录下的dump数据（raw.dat和diff.dat）转换成对应的csv文件\n");
        std::printf("raw [path]\n");
        std::printf("    path    dump数据所在目录，如果留空，则表示当前目录\n");
        return 0;
    }
    const std::string dir = argc > 1 ? argv[1] : ".";
    const std::string raw_in = dir + "/raw.dat";
    const std::string diff_in = dir + "/diff.dat";
    const std::string raw_out = raw_in + ".csv";
    const std::string diff_out = diff_in + ".csv";

    char version[THP_DUMP_VERSION_LEN] = {};
    Panel panel;
    {
        FILE* in = std::fopen(raw_in.c_str(), "rb");
        // The output is opened only once the input is, so a missing input neither creates nor
        // empties a csv file. A null `out` therefore covers both failures, and `in` tells which
        // one it was.
        FILE* out = in != nullptr ? std::fopen(raw_out.c_str(), "w") : nullptr;
        if (out == nullptr) {
            std::printf("can't open file %s\n", (in == nullptr ? raw_in : raw_out).c_str());
            std::printf("Can't open raw file");
            if (in != nullptr) std::fclose(in);
            return -1;
        }
        const bool ok = convert_raw(in, out, version, &panel);
        std::printf("raw data save in %s\n", raw_out.c_str());
        std::fflush(out);
        std::fclose(out);
        std::fclose(in);
        // Without an accepted header the panel may be unset or unsupported, so diff.dat is not
        // opened. The csv written so far stays on disk.
        if (!ok) return -1;
    }
    // A missing diff.dat makes the command return -1, but raw.dat.csv is already complete and
    // closed by then.
    FILE* in = std::fopen(diff_in.c_str(), "rb");
    FILE* out = in != nullptr ? std::fopen(diff_out.c_str(), "w") : nullptr;
    if (out == nullptr) {
        std::printf("can't open file %s\n", (in == nullptr ? diff_in : diff_out).c_str());
        if (in != nullptr) std::fclose(in);
        return -1;
    }
    const bool ok = convert_diff(in, out, version, panel);
    std::printf("diff data save in %s\n", diff_out.c_str());
    std::fflush(out);
    std::fclose(out);
    std::fclose(in);
    return ok ? 0 : -1;
}
