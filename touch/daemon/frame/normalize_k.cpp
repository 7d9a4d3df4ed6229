// Layout B's K table: per-frequency normalisation coefficients from the CSV file that the panel's
// lockdown text selects.
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include "device_seam.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kParse = "thp_parse_normalize_file";

// The lines of the text as [begin, end) ranges.
std::vector<std::pair<const char*, const char*>> split_lines(const char* text) {
    std::vector<std::pair<const char*, const char*>> lines;
    const char* p = text;
    while (*p != '\0') {
        const char* e = std::strchr(p, '\n');
        if (e == nullptr) e = p + std::strlen(p);
        lines.emplace_back(p, e);
        p = *e == '\n' ? e + 1 : e;
    }
    return lines;
}

// Comma-separated fields of one line (blanks and carriage returns trimmed).
std::vector<std::string> fields_of(const std::pair<const char*, const char*>& line) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = line.first; p < line.second; ++p) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (*p != '\r' && *p != ' ' && *p != '\t') {
            cur.push_back(*p);
        }
    }
    out.push_back(cur);
    return out;
}

bool to_int(const std::string& s, long* v) {
    // Without this test an empty field would pass as 0, since strtol stops at once on the
    // terminator.
    if (s.empty()) return false;
    char* end = nullptr;
    *v = std::strtol(s.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace

extern "C" {

void read_panel_lockdown(const char** first, const char** second) {
    // One byte more than is read, and zeroed, so the text stays terminated. A failed open or read
    // is not passed on: the comparison still runs and sets both paths.
    char text[65] = {0};
    if (const devseam::DevUniqueFd fd(devseam::dev_open(TOUCH_LOCKDOWN_PATH, O_RDONLY)); !fd) {
        thp_hal_log(THP_LOG_ERR, "%s:err can't open:%s\n", "read_panel_lockdown",
                    TOUCH_LOCKDOWN_PATH);
    } else {
        ssize_t n = devseam::dev_read(fd.get(), text, 64);
        (void)n;
    }
    if (std::strncmp(text, THP_LOCKDOWN_CERAMIC, std::strlen(THP_LOCKDOWN_CERAMIC)) == 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err glass ceramic\n", "read_panel_lockdown");
        *first = "/odm/firmware/panel_normalize_1.csv";
        *second = "/vendor/firmware/panel_normalize_1.csv";
    } else {
        thp_hal_log(THP_LOG_ERR, "%s:err glass normal\n", "read_panel_lockdown");
        *first = "/odm/firmware/panel_normalize.csv";
        *second = "/vendor/firmware/panel_normalize.csv";
    }
}

// Returns a zero-terminated buffer that the caller frees; null means only that the allocation
// failed.
char* thp_read_normalize_file(const char* first, const char* second, int limit, int* length) {
    devseam::DevUniqueFd fd;
    // Up to three tries for the first path, then three for the second; once a file is open, the
    // loop condition stops further tries.
    for (const char* path : {first, second})
        for (int attempt = 0; attempt < 3 && !fd; ++attempt)
            fd.reset(devseam::dev_open(path, O_RDONLY));
    char* text = static_cast<char*>(std::calloc(static_cast<size_t>(limit > 0 ? limit : 0) + 1, 1));
    *length = 0;
    if (text == nullptr) return nullptr;
    if (!fd) {
        thp_hal_log(THP_LOG_ERR, "%s:err can't open normalize csv file\n",
                    "thp_read_normalize_file");
        // An unopened file gives an empty text of length 0, not null.
        return text;
    }
    // A read may return less than asked, so it repeats until end of file, an error or the limit; a
    // longer file is cut there.
    while (*length < limit) {
        ssize_t n =
                devseam::dev_read(fd.get(), text + *length, static_cast<size_t>(limit - *length));
        if (n <= 0) break;
        *length += static_cast<int>(n);
    }
    return text;
}

// A frequency that fails a check is skipped and its table left as the caller filled it, while the
// others are still parsed. k_list must hold freq_num tables of rows * columns entries.
void thp_parse_normalize_file(const char* text, int32_t* k_list, int rows, int columns,
                              int freq_num) {
    const auto lines = split_lines(text != nullptr ? text : "");
    for (int k = 1; k <= freq_num; ++k) {
        char label[16];
        std::snprintf(label, sizeof label, "freq%d", k);
        size_t header = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].first == lines[i].second || *lines[i].first != 'f') continue;
            // The whole field must match, so "freq1" does not take the line of "freq10".
            if (fields_of(lines[i])[0] == label) {
                header = i;
                break;
            }
        }
        if (header == lines.size()) {
            thp_hal_log(THP_LOG_ERR, "%s:err %s not found label\n", kParse, kParse);
            continue;
        }
        const auto head = fields_of(lines[header]);
        long numbers[9];
        bool ok = head.size() >= 10;
        for (int j = 0; ok && j < 9; ++j) ok = to_int(head[1 + j], &numbers[j]);
        if (!ok) {
            thp_hal_log(THP_LOG_ERR, "%s:err %s not found label:%s\n", kParse, kParse, label);
            continue;
        }
        // These are header fields 5 and 6, counting the label as 0. The mask keeps them within 0
        // to 255, and the check below keeps width * height within one table.
        const int width = static_cast<int>(numbers[4] & 0xFF);
        const int height = static_cast<int>(numbers[5] & 0xFF);
        if (width > columns || height > rows) {
            thp_hal_log(THP_LOG_ERR, "%s:err %s width %d or height %d beyond the panel\n", kParse,
                        kParse, width, height);
            continue;
        }
        int32_t* table = k_list + static_cast<size_t>(k - 1) * rows * columns;
        int read = 0;
        for (int r = 0; r < height; ++r) {
            const size_t li = header + 1 + static_cast<size_t>(r);
            if (li >= lines.size()) {
                thp_hal_log(THP_LOG_ERR, "%s:err %s read row data fail\n", kParse, kParse);
                break;
            }
            const auto row = fields_of(lines[li]);
            // Field 0 of a row is not stored: with width 2, "0,5,6" stores 5 and 6. A field that
            // is not a number ends the row.
            for (size_t c = 1; c < row.size() && static_cast<int>(c) <= width; ++c) {
                long v;
                if (!to_int(row[c], &v)) break;
                // Values are packed by width, not by the panel's columns: with width 3 and a full
                // first row, the second starts at table[3].
                table[read++] = static_cast<int32_t>(v);
            }
        }
        if (read < width * height)
            thp_hal_log(THP_LOG_ERR, "%s:err %s file parse error, row or col is error\n", kParse,
                        kParse);
    }
}

// Returns 0 even when no file or label was found, in which case the table stays zero; -1 means a
// failed allocation.
int thp_load_normalize_k(struct hw_project_info* info) {
    const int rows = info->hw.hal_row_num, columns = info->hw.hal_col_num;
    const int f = info->hw.scan_freq_num;
    info->normalize_k_list =
            static_cast<int32_t*>(std::calloc(static_cast<size_t>(rows) * columns * f + 1, 4));
    if (info->normalize_k_list == nullptr) return -1;
    const char* first = nullptr;
    const char* second = nullptr;
    read_panel_lockdown(&first, &second);
    // For 2 rows, 3 columns and 2 frequencies this is 2 * (3 + 2 * 16 + 10) + 300 = 390 bytes.
    const int limit = f * (columns + rows * (5 * columns + 1) + 10) + 300;
    int length = 0;
    char* text = thp_read_normalize_file(first, second, limit, &length);
    if (text == nullptr) return -1;
    thp_parse_normalize_file(text, info->normalize_k_list, rows, columns, f);
    std::free(text);
    return 0;
}

}  // extern "C"
