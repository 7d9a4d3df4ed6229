// Decoded frames (FRAME_DATA), frame ring slots (tp_frame) and the frame layout operations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct hw_project_info;
struct tp_key_debug_infor;

// The decoded frame record (1016 bytes). It is written whole into raw and difference dumps.
struct FRAME_DATA {
    int64_t time;                      // 0: frame time, nanoseconds as the driver stamps it
    int64_t frame_cnt;                 // 8
    uint16_t ic_cnt;                   // 16
    uint16_t ic_head_cnt;              // 18
    uint16_t ic_drop_frame_no;         // 20
    uint8_t reserved_22[2];            // 22
    uint32_t driver_word;              // 24
    uint16_t scan_freq;                // 28
    uint8_t scan_mode;                 // 30
    uint8_t scan_rate_index;           // 31
    uint16_t freq_no;                  // 32
    uint16_t base_trace_flags;         // 34
    uint8_t scan_mode_flag;            // 36
    uint8_t reserved_37;               // 37
    uint16_t fw_normalize_scan_times;  // 38
    uint8_t fw_status_normal;          // 40: firmware status bit 7 clear
    uint8_t fw_status_bit7;            // 41: 0x80 or 0
    uint8_t normalize_B_complete;      // 42
    uint8_t frame_type;                // 43
    uint8_t reserved_44[4];            // 44
    int32_t* normalize_b_list;         // 48
    uint16_t report_rate;              // 56: Hz
    uint8_t reserved_58[2];            // 58
    uint16_t noise_M;                  // 60
    uint16_t noise_r0;                 // 62
    uint16_t noise_r1;                 // 64
    uint16_t noise_r2;                 // 66
    uint16_t noise_r3;                 // 68
    uint16_t noise_r4;                 // 70
    uint16_t noise_r5;                 // 72
    uint16_t freq_noise[11];           // 74: one per scan frequency
    int32_t* raw_data;                 // 96: node map, N values
    int32_t* self_data0;               // 104: S values
    int32_t* self_data1;               // 112: S values (allocated, not filled)
    uint8_t rate_flag;                 // 120
    uint8_t ic_ms_time_low;            // 121
    uint16_t trailer_word0;            // 122
    uint16_t trailer_word1;            // 124
    uint8_t trailer_block0[48];        // 126
    uint8_t trailer_block1[48];        // 174
    uint8_t trailer_dword[4];          // 222: unaligned 32-bit word
    uint16_t ic_ms_time;               // 226
    uint8_t reserved_228[12];          // 228
    struct tp_key_debug_infor* key_debug_infor;  // 240
    uint32_t crc_err_cnt;                        // 248
    uint32_t head_tail_dif;                      // 252
    uint32_t head;                               // 256
    uint32_t tail;                               // 260
    uint32_t frm_lose_cnt;                       // 264
    uint32_t fm_cnt;                             // 268
    uint8_t key_debug_copy[744];                 // 272: made by the dump writer
};

#define TP_FRAME_RING_WORDS 9

// Ring words of one slot, followed by the layout's own part.
struct tp_frame_head {
    uint32_t crc_err_cnt;    // 0: layout's CRC-error counter at copy time
    uint32_t fill_distance;  // 1: |write + 1 - read|
    uint32_t head;           // 2: (write + 1) mod 16
    uint32_t tail;           // 3: read
    uint32_t lost_cnt;       // 4
    uint32_t taken_total;    // 5
    uint32_t poll_wakes;     // 6
    uint32_t taken_total2;   // 7
    uint32_t taken_in_wake;  // 8
} __attribute__((packed));

// Layout A slot (140 bytes).
struct tp_frame_a {
    struct tp_frame_head ring;
    uint8_t header[88];
    int16_t* raw;
    int16_t* self;
} __attribute__((packed));

// Layout B slot (328 bytes).
struct tp_frame_b {
    struct tp_frame_head ring;
    uint8_t prefix[24];
    uint8_t head[178];
    int16_t* raw;
    uint8_t after_raw[16];
    int16_t* self;
    uint8_t noise_block[38];
    int16_t* third;
    uint8_t after_third[12];
} __attribute__((packed));

// Layout C slot (244 bytes).
struct tp_frame_c {
    struct tp_frame_head ring;
    uint8_t header[88];
    int16_t* raw;
    int16_t* self;
    uint8_t trailer[104];
} __attribute__((packed));

// A ring slot of whichever layout is active; the ring only touches its head.
typedef struct tp_frame_head tp_frame;

// One set of frame layout operations with its CRC-error counter.
struct frame_data_ops {
    int (*init)(tp_frame** slots, struct hw_project_info* info, int count);
    void (*release)(tp_frame** slots, int count);
    int (*copy)(tp_frame* slot, const uint8_t* frame);
    int (*decode)(tp_frame* slot, struct FRAME_DATA* out, const struct hw_project_info* info);
    int32_t crc_err_cnt;
};

#define FRAME_CRC_ERR_START 10000

extern struct frame_data_ops frame_data_ops_a;
extern struct frame_data_ops frame_data_ops_b;
extern struct frame_data_ops frame_data_ops_c;

// Selects the active layout: 0 A, 1 B, 2 C, anything else A.
void frame_data_ops_select(int frame_data_type);
// The table whose operations are active (its counter is the layout's own).
struct frame_data_ops* frame_data_ops_active(void);

// The four active operations.
int init_frame_data_memory(tp_frame** slots, struct hw_project_info* info, int count);
void release_frame_data_memory(tp_frame** slots, int count);
int copy_frame_data_from_mmap(tp_frame* slot, const uint8_t* frame);
int decode_frame_data(tp_frame* slot, struct FRAME_DATA* out, const struct hw_project_info* info);

// Checksums over a mapped frame (exposed for the simulators' tests and the benchmark).
uint32_t thp_crc32_a(const uint8_t* data, int words);
uint32_t thp_checksum_c(const uint8_t* data, int words);

#ifdef __cplusplus
}
static_assert(sizeof(FRAME_DATA) == 1016);
static_assert(offsetof(FRAME_DATA, frame_cnt) == 8);
static_assert(offsetof(FRAME_DATA, ic_cnt) == 16);
static_assert(offsetof(FRAME_DATA, ic_head_cnt) == 18);
static_assert(offsetof(FRAME_DATA, ic_drop_frame_no) == 20);
static_assert(offsetof(FRAME_DATA, driver_word) == 24);
static_assert(offsetof(FRAME_DATA, scan_freq) == 28);
static_assert(offsetof(FRAME_DATA, scan_mode) == 30);
static_assert(offsetof(FRAME_DATA, scan_rate_index) == 31);
static_assert(offsetof(FRAME_DATA, freq_no) == 32);
static_assert(offsetof(FRAME_DATA, base_trace_flags) == 34);
static_assert(offsetof(FRAME_DATA, scan_mode_flag) == 36);
static_assert(offsetof(FRAME_DATA, fw_normalize_scan_times) == 38);
static_assert(offsetof(FRAME_DATA, fw_status_normal) == 40);
static_assert(offsetof(FRAME_DATA, fw_status_bit7) == 41);
static_assert(offsetof(FRAME_DATA, normalize_B_complete) == 42);
static_assert(offsetof(FRAME_DATA, frame_type) == 43);
static_assert(offsetof(FRAME_DATA, normalize_b_list) == 48);
static_assert(offsetof(FRAME_DATA, report_rate) == 56);
static_assert(offsetof(FRAME_DATA, noise_M) == 60);
static_assert(offsetof(FRAME_DATA, noise_r0) == 62);
static_assert(offsetof(FRAME_DATA, noise_r4) == 70);
static_assert(offsetof(FRAME_DATA, freq_noise) == 74);
static_assert(offsetof(FRAME_DATA, raw_data) == 96);
static_assert(offsetof(FRAME_DATA, self_data0) == 104);
static_assert(offsetof(FRAME_DATA, self_data1) == 112);
static_assert(offsetof(FRAME_DATA, rate_flag) == 120);
static_assert(offsetof(FRAME_DATA, ic_ms_time_low) == 121);
static_assert(offsetof(FRAME_DATA, trailer_word0) == 122);
static_assert(offsetof(FRAME_DATA, trailer_word1) == 124);
static_assert(offsetof(FRAME_DATA, trailer_block0) == 126);
static_assert(offsetof(FRAME_DATA, trailer_block1) == 174);
static_assert(offsetof(FRAME_DATA, trailer_dword) == 222);
static_assert(offsetof(FRAME_DATA, ic_ms_time) == 226);
static_assert(offsetof(FRAME_DATA, key_debug_infor) == 240);
static_assert(offsetof(FRAME_DATA, crc_err_cnt) == 248);
static_assert(offsetof(FRAME_DATA, fm_cnt) == 268);
static_assert(offsetof(FRAME_DATA, key_debug_copy) == 272);
static_assert(sizeof(tp_frame_head) == 36);
static_assert(sizeof(tp_frame_a) == 140);
static_assert(sizeof(tp_frame_b) == 328);
static_assert(sizeof(tp_frame_c) == 244);
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Normalisation tables of layout B.
#define TOUCH_LOCKDOWN_PATH "/proc/tp_lockdown_info"
#define THP_LOCKDOWN_CERAMIC "0x53,0x42,0x32,0x03,0x4d,0x31,0x32,0x01"
// Reads the lockdown text and returns the two candidate CSV paths (first /odm, then /vendor).
void read_panel_lockdown(const char** first, const char** second);
// Reads the CSV text (at most limit bytes) into a new buffer; an empty text when neither opens.
char* thp_read_normalize_file(const char* first, const char* second, int limit, int* length);
// Fills the K table (rows x columns x freq_num values) from the CSV text.
void thp_parse_normalize_file(const char* text, int32_t* k_list, int rows, int columns,
                              int freq_num);
// Loads normalize_k_list of the panel description (allocating it); 0, or -1 without memory.
int thp_load_normalize_k(struct hw_project_info* info);
#ifdef __cplusplus
}
#endif
