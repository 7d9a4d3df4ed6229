// Helpers shared by the dump writers of this folder.
#pragma once

#include "frame_data.h"
#include "thp_alg.h"
#include "thp_dump.h"
#include "thp_param.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace thpdump {

// Panel sizes of a dump (rows R, columns C, nodes N = R x C, lines S = R + C, frequencies F).
struct Panel {
    int rows = 0;
    int columns = 0;
    int nodes = 0;
    int lines = 0;
    int freq_num = 0;
    bool normalize = false;

    // Fits the algorithm's capacity (and so the history's buffers).
    bool fits() const {
        return nodes > 0 && nodes <= THP_DUMP_MAX_NODES && lines <= THP_DUMP_MAX_LINES;
    }
};
Panel panel_of(const hw_project_info* info);

// Host path of a system path ("" for a bad one).
std::string host_path(const char* system_path);

// The values of a map or array, or zeros when there is none (at most THP_DUMP_MAX_NODES).
const int32_t* or_zeros(const int32_t* values);

// The algorithm's maps, or null before the algorithm exists.
const int32_t* alg_map(int which);
const int32_t* alg_base();
const int32_t* alg_self_base(int which);

// Copies the frame's tp_key_debug_infor into its bytes 272 to 1015 (zeros without one).
void copy_key_debug(FRAME_DATA* frame);

// Outcome of one size-limited write.
enum class Write { ok, limit, error };
Write write_limited(const void* bytes, size_t length, const char* path, FILE* stream);

// What a raw.dat header is made of.
struct HeaderSource {
    const char* version = nullptr;          // the algorithm's version text
    const hw_project_info* info = nullptr;  // its image, the panel and the K list
    int32_t* mapping_x = nullptr;
    int32_t* mapping_y = nullptr;
    const int32_t* base = nullptr;
    const int32_t* self_base0 = nullptr;
    const int32_t* self_base1 = nullptr;
    const int32_t* b_list = nullptr;  // the frame's B list
};
Write write_header(const HeaderSource& h, const char* path, FILE* stream);

// One raw record (touch_param, FRAME_DATA, raw map, self 0, self 1) assembled in `buffer` and
// written in one piece.
Write write_raw_record(const char* path, FILE* stream, const Panel& p, const touch_param& param,
                       const FRAME_DATA& frame, const int32_t* raw, const int32_t* self0,
                       const int32_t* self1, std::vector<uint8_t>& buffer);
// One diff record: the FRAME_DATA image with the first map, then the second map.
Write write_diff_record(const char* path, FILE* stream, const Panel& p, const FRAME_DATA& frame,
                        const int32_t* first, const int32_t* second,
                        std::vector<uint8_t>& buffer);

// Closes a stream after flushing it (nothing for none).
void close_stream(FILE*& stream);

// The most severe of two outcomes.
inline Write worse(Write a, Write b) {
    return a == Write::error || b == Write::error ? Write::error
           : a == Write::limit || b == Write::limit ? Write::limit
                                                    : Write::ok;
}

// A pair of continuous dump streams and whether they are open. Used by the frame loop only.
struct DumpStreams {
    DumpStreams(const char* raw_file, const char* diff_file)
        : raw_path(raw_file), diff_path(diff_file) {}
    std::string raw_path;
    std::string diff_path;
    FILE* raw = nullptr;
    FILE* diff = nullptr;
    bool open = false;
    std::vector<uint8_t> buffer;
};
enum class Step { idle, recorded, stopped, failed };
// One frame of a continuous dump with control value m (1 record, 0 stop): opens the streams when
// needed, writes the frame, stops at the size limit, and reports a failed dump (logged). The byte
// open_byte (if any) is set when the streams open and cleared when they close.
Step dump_step(DumpStreams& w, int m, hw_project_info* info, touch_param* param, FRAME_DATA* frame,
               const point_report* report, uint8_t* open_byte);
void dump_close(DumpStreams& w);

// The user's continuous dump (raw.dat, diff.dat).
DumpStreams& user_dump();

// The break-line dump itself: the newest 1000 frames under the break-line names, when break-line
// mode is on and a frame was recorded.
void breakline_save(touch_param* param);

// The newest frame handed to the history recorder: false before the first.
bool history_last_frame(hw_project_info** info, int64_t* time);

// The dump folder's budget (THP_DUMP_FOLDER_BUDGET). Before a dated copy of `bytes` at most is
// written: drops the oldest copies until it fits and holds the room for it; false (logged once
// until a copy fits again) when even without copies it does not fit, and the copy is then not
// written. After it is written (or given up), copy_written gives the room back and counts the
// files that now exist. A file renamed into a copy is counted with copy_written(0, ...) and then
// make_room(0) (it is dropped itself when it is the only copy left and still too big); the files
// being written grow, and every frame makes room for them with make_room(0, nullptr).
bool make_room(long long bytes, const char* what);
void copy_written(long long held, const char* const* paths, int count);

}  // namespace thpdump
