/*
 * Loads a tuning file into a tuning_blocks and answers lookups on the result. read_tuning_file
 * reads the file, compares the leading digest with the rest, deciphers that rest in place and
 * hands it to parse_tuning_payload, which walks the fixed header and then the variable sections
 * through a bounds-checked payload_reader. The valid flags are set only after the whole payload
 * has parsed, and the checked_ functions and lookup_effect test them before giving out pointers
 * into the blocks. Those pointers own nothing, so the blocks must outlive their use.
 */
#include "tuning_file.h"

#include "engine_log.h"
#include "tuning_cipher.h"

#include <device_seam.h>
#include <openssl/evp.h>

#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace quavrel {

namespace {

constexpr size_t kReadPiece = 5120;
// Byte offsets into the deciphered payload, counted after the digest. The four text fields are 20
// bytes apart and end at 96, where the model doubles start; 11 doubles of 8 bytes then end at 184,
// the interrupt protect time.
constexpr size_t kVersionOffset = 0;
constexpr size_t kSectionOffsetField = 4;
constexpr size_t kClientText = 16;
constexpr size_t kClientItemText = 36;
constexpr size_t kDeviceTypeText = 56;
constexpr size_t kVibratorTypeText = 76;
constexpr size_t kModelEntries = 96;
constexpr size_t kInterruptProtectTime = 184;
constexpr size_t kLooperValue = 192;
constexpr size_t kJndValue = 200;
constexpr size_t kJndStep = 208;
constexpr size_t kSectionBase = 96;
constexpr size_t kSectionHeaderSize = 16;
// Upper limits for a section's data, not exact sizes: 2048 bytes are 256 doubles, 4096 are 512 and
// 672 are 84. They keep section() from writing past the table it fills, so they must not exceed
// the room in actuator_info.
constexpr size_t kFrequencyTableBytes = 2048;
constexpr size_t kAmplitudeTableBytes = 4096;
constexpr size_t kLegacyHalfBytes = 672;
constexpr size_t kLibraryHeaderSize = 12;
constexpr size_t kEntryHeaderSize = 16;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The copy avoids a misaligned double access, as the payload sits at an arbitrary address. Unlike
// le32 it takes the bytes in the host's own order.
double le_double(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

std::string text_at(const uint8_t* p) {
    // The extra 21st byte stays zero, so a field that uses all 20 bytes is still terminated.
    char buf[21] = {};
    std::memcpy(buf, p, 20);
    return buf;
}

// The model entries must describe a physical actuator: every later step divides by them or
// takes their roots.
bool model_is_physical(const actuator_info& a) {
    const double* v = a.values;
    // This has to come first: a NaN would slip through the range test below, since both of its
    // comparisons are false for NaN.
    for (int i = kWorkingF0; i <= kMechanicalDamping; ++i) {
        if (!std::isfinite(v[i])) {
            QLOGE(kTagConfig, "actuator value invalid index:%d", i);
            return false;
        }
    }
    for (int i : {kWorkingF0, kConfiguredF0}) {
        if (v[i] < 50.0 || v[i] > 500.0) {
            QLOGE(kTagConfig, "actuator f0 out of range index:%d f0:%lf", i, v[i]);
            return false;
        }
    }
    // Depends on the enum order: every index from kReferenceF0 to kStiffness must be a quantity
    // that cannot be zero. Mechanical damping is tested apart because zero is allowed there.
    for (int i = kReferenceF0; i <= kStiffness; ++i) {
        if (!(v[i] > 0.0)) {
            QLOGE(kTagConfig, "actuator value must be positive index:%d value:%lf", i, v[i]);
            return false;
        }
    }
    if (v[kMechanicalDamping] < 0.0) {
        QLOGE(kTagConfig, "actuator damping negative:%lf", v[kMechanicalDamping]);
        return false;
    }
    // Stiffness is scaled from the reference f0 to the working f0 by the square of their ratio;
    // 180 Hz against a reference of 150 Hz gives 1.44 times the stored stiffness.
    const double k =
            v[kStiffness] * v[kWorkingF0] * v[kWorkingF0] / (v[kReferenceF0] * v[kReferenceF0]);
    // Total damping is the mechanical part plus the electrical part that the coil adds, force
    // factor squared over resistance.
    const double c = v[kMechanicalDamping] + v[kForceFactor] * v[kForceFactor] / v[kCoilResistance];
    const double zeta = c / (2.0 * std::sqrt(k * v[kMovingMass]));
    // Written as a negated comparison so that a NaN ratio, possible when extreme values overflow,
    // is refused too. Only an underdamped model passes.
    if (!(zeta < 1.0)) {
        QLOGE(kTagConfig, "actuator damping ratio %lf not below 1", zeta);
        return false;
    }
    return true;
}

// Reads length-prefixed parts of a payload it does not own, so the buffer must stay alive and
// unchanged while the reader is used. Offsets are held by the caller and move forward only when a
// read succeeds.
class payload_reader {
  public:
    payload_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Comparing len with the bytes left avoids an overflow in off + len, and testing off first
    // keeps the subtraction from wrapping. With size 100 and off 90, a len of 16 fails because
    // only 10 bytes remain.
    bool has(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }

    // One section: header, then at most max_bytes of data copied to dest. Advances off.
    bool section(uint64_t& off, size_t max_bytes, void* dest, int32_t* length_out = nullptr) {
        if (!has(off, kSectionHeaderSize)) return fail("config section header out of file");
        int32_t len = static_cast<int32_t>(le32(data_ + off + 4));
        // The length is read as signed, so a field of 0x80000000 or more shows up as negative and
        // is refused before the cast to size_t.
        if (len < 0 || static_cast<size_t>(len) > max_bytes) {
            QLOGE(kTagConfig, "config section length invalid:%d", len);
            return false;
        }
        if (!has(off + kSectionHeaderSize, static_cast<uint64_t>(len)))
            return fail("config section data out of file");
        // A section shorter than the table leaves the rest of dest as it was. With a null dest
        // nothing is copied and the caller fetches the data through last_section_data().
        if (dest) std::memcpy(dest, data_ + off + kSectionHeaderSize, static_cast<size_t>(len));
        if (length_out) *length_out = len;
        start_ = off + kSectionHeaderSize;
        off += kSectionHeaderSize + static_cast<uint64_t>(len);
        return true;
    }

    // Data of the last section read.
    const uint8_t* last_section_data() const { return data_ + start_; }

    // Reads a 12-byte header and then three packed entries per effect, one for each level, in
    // whatever order the file has them. off moves past the library only on success; on failure lib
    // may be partly filled.
    bool library(uint64_t& off, prebak_library& lib) {
        if (!has(off, kLibraryHeaderSize)) return fail("prebak library header out of file");
        const uint8_t* head = data_ + off;
        lib.version[0] = static_cast<char>(head[0]);
        uint32_t count = le32(head + 4);
        uint64_t pos = off + kLibraryHeaderSize;
        // Every effect has three entries of at least a header each: refuse a count the file
        // cannot hold before allocating for it.
        if (static_cast<uint64_t>(count) * 3 * kEntryHeaderSize > size_ - pos) {
            QLOGE(kTagConfig, "prebak effect count invalid:%u", count);
            return false;
        }
        lib.count = count;
        lib.effects.assign(count, prebak_effect{});
        for (uint32_t i = 0; i < count; ++i) lib.effects[i].number = static_cast<int32_t>(i + 1);
        QLOGD(kTagConfig, "create prebak_effec effect_num:%d\n", count);
        // Together with the range checks this proves completeness: 3 * count distinct pairs, with
        // numbers 1..count and levels 1..3, must cover each pair exactly once. For count 2 that is
        // six entries, so a missing level always shows up as a duplicate or a range error.
        std::set<std::pair<uint32_t, uint32_t>> seen;
        for (uint64_t e = 0; e < static_cast<uint64_t>(count) * 3; ++e) {
            if (!has(pos, kEntryHeaderSize)) return fail("prebak entry out of file");
            uint32_t number = le32(data_ + pos);
            uint32_t level = le32(data_ + pos + 4);
            int32_t len = static_cast<int32_t>(le32(data_ + pos + 8));
            if (level < 1 || level > 3) {
                QLOGE(kTagConfig, "prebak effect level invalid id:%d,level:%d\n", number, level);
                return false;
            }
            if (number < 1 || number > count) {
                QLOGE(kTagConfig, "prebak effect id invalid id:%d,level:%d\n", number, level);
                return false;
            }
            if (len < 0 || !has(pos + kEntryHeaderSize, static_cast<uint64_t>(len))) {
                QLOGE(kTagConfig, "prebak effect length invalid id:%d,level:%d,length:%d\n", number,
                      level, len);
                return false;
            }
            if (!seen.insert({number, level}).second) {
                QLOGE(kTagConfig, "prebak effect duplicate id:%d,level:%d\n", number, level);
                return false;
            }
            // Numbers and levels count from 1 in the file and from 0 in memory; the checks above
            // make both subtractions stay in range.
            prebak_effect& rec = lib.effects[number - 1];
            const int8_t* s = reinterpret_cast<const int8_t*>(data_ + pos + kEntryHeaderSize);
            rec.length[level - 1] = static_cast<uint32_t>(len);
            rec.samples[level - 1].assign(s, s + len);
            pos += kEntryHeaderSize + static_cast<uint64_t>(len);
        }
        off = pos;
        return true;
    }

  private:
    static bool fail(const char* what) {
        QLOGE(kTagConfig, "%s", what);
        return false;
    }

    const uint8_t* data_;
    size_t size_;
    uint64_t start_ = 0;
};

// Reads the whole file through the device seam; false when it cannot be opened or is larger
// than the engine accepts.
bool read_whole_file(const char* path, std::vector<uint8_t>& out, bool& opened) {
    opened = false;
    const devseam::DevUniqueFd fd(devseam::dev_open(path, O_RDONLY));
    if (!fd) return false;
    opened = true;
    uint8_t piece[kReadPiece];
    bool ok = true;
    for (;;) {
        ssize_t n = devseam::dev_read(fd.get(), piece, sizeof piece);
        // A read interrupted by a signal is repeated; treating it as an error would refuse a good
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Tested before appending, so out never grows past the limit, while a file of exactly that
        // size is accepted.
        if (out.size() + static_cast<size_t>(n) > kTuningMaxFileSize) {
            QLOGE(kTagConfig, "config file larger than %zu bytes", kTuningMaxFileSize);
            ok = false;
            break;
        }
        out.insert(out.end(), piece, piece + n);
    }
    return ok;
}

// Takes the SHA-1 of the payload as stored, still enciphered. Each failure falls through to the
// single free at the end, so a new check belongs in this chain and not in an early return.
bool digest_matches(const uint8_t* expected, const uint8_t* payload, size_t size) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) {
        QLOGE(kTagConfig, "SHA1Input Error");
        return false;
    }
    bool ok = false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, payload, size) != 1) {
        QLOGE(kTagConfig, "SHA1Input Error");
    } else if (EVP_DigestFinal_ex(ctx, digest, &digest_len) != 1 ||
               digest_len != kTuningDigestSize) {
        QLOGE(kTagConfig, "SHA1Result Error");
    } else if (std::memcmp(digest, expected, kTuningDigestSize) != 0) {
        QLOGE(kTagConfig, "SHA1 check failed");
    } else {
        ok = true;
    }
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace

// Fills out step by step and stops at the first bad value, so after false it may hold a mix of new
// and old data that the caller must discard. The payload must already be deciphered.
bool parse_tuning_payload(const uint8_t* payload, size_t size, tuning_blocks& out) {
    // This one check covers all the fixed-offset reads below, which have no bounds test of their
    // own. The last of them, the jnd step, ends at byte 216, so kTuningHeaderSize must not be
    // less.
    if (size < kTuningHeaderSize) {
        QLOGE(kTagConfig, "config file too short:%zu", size);
        return false;
    }
    const uint32_t version = le32(payload + kVersionOffset);
    QLOGD(kTagConfig, "config version:%d", version);
    if (version > kTuningMaxVersion) {
        QLOGE(kTagConfig,
              "config file version does not match so version,file versoin:%d,so version:%d",
              version, kTuningMaxVersion);
        return false;
    }
    if (version == 0) {
        QLOGE(kTagConfig, "config file version invalid:%d", version);
        return false;
    }
    QLOGD(kTagConfig, "config file version match so version\n");
    QLOGD(kTagConfig, "client:%s,client item:%s,device type:%s\n",
          text_at(payload + kClientText).c_str(), text_at(payload + kClientItemText).c_str(),
          text_at(payload + kDeviceTypeText).c_str());
    QLOGD(kTagConfig, "vibrator type:%s\n", text_at(payload + kVibratorTypeText).c_str());

    actuator_info& a = out.actuator;
    std::memcpy(a.values, payload + kModelEntries, 11 * sizeof(double));
    if (!model_is_physical(a)) return false;

    // Later versions add header fields, so defaults are set first and replaced only when the
    // version carries the field. A version 2 file supplies its own interrupt time but keeps 1.0
    // here.
    out.looper.interrupt_protect_time = 0;
    out.looper.reserved_value = 1.0;
    if (version >= 2) {
        double t = le_double(payload + kInterruptProtectTime);
        // The negated form catches NaN as well. The bounds also keep the cast to uint64_t defined,
        // which it is not for negative or too large doubles.
        if (!(t >= 0.0 && t < 1e15)) {
            QLOGE(kTagConfig, "interrupt_protect_time invalid:%lf", t);
            return false;
        }
        out.looper.interrupt_protect_time = static_cast<uint64_t>(t);
        QLOGD(kTagConfig, "interrupt_protect_time:%ld",
              static_cast<long>(out.looper.interrupt_protect_time));
    }
    if (version >= 3) out.looper.reserved_value = le_double(payload + kLooperValue);
    // Used by files of versions 1 to 3, which carry no jnd settings.
    out.convert = {0.14, 10.0};
    if (version >= 4) {
        out.convert.jnd_value = le_double(payload + kJndValue);
        out.convert.jnd_step = le_double(payload + kJndStep);
        QLOGD(kTagConfig, "jnd_value:%lf,jnd_step:%lf", out.convert.jnd_value,
              out.convert.jnd_step);
        if (!std::isfinite(out.convert.jnd_value) || !std::isfinite(out.convert.jnd_step) ||
            out.convert.jnd_step == 0.0) {
            QLOGE(kTagConfig, "jnd settings invalid");
            return false;
        }
    }

    payload_reader r(payload, size);
    // The stored offset counts from byte 96, so a field of 120 puts the first section at 216. The
    // sum is 64-bit so that a huge field cannot wrap to a small offset and is caught by the
    // reader.
    uint64_t off = kSectionBase + static_cast<uint64_t>(le32(payload + kSectionOffsetField));
    // The sections have no lookup by name: each call starts where the last one ended, so the order
    // of these calls is the file layout.
    if (!r.section(off, kFrequencyTableBytes, &a.values[kFrequencyTable])) return false;
    if (!r.section(off, kAmplitudeTableBytes, &a.values[kAmplitudeLimitTable])) return false;
    QLOGD(kTagConfig, "config_version:%d,so_version:%d", version, kTuningMaxVersion);
    if (version <= 2) {
        int32_t len = 0;
        // The limit is 1345 bytes, allowing one odd byte. Halving rounds down, so 1345 still gives
        // two halves of 672 that fit their tables, and off skips the odd byte as well.
        if (!r.section(off, 2 * kLegacyHalfBytes + 1, nullptr, &len)) return false;
        const size_t half = static_cast<size_t>(len) / 2;
        std::memcpy(&a.values[kLegacyTableA], r.last_section_data(), half);
        std::memcpy(&a.values[kLegacyTableB], r.last_section_data() + half, half);
    }
    if (!r.library(off, out.prebak.def)) return false;
    if (!r.library(off, out.prebak.jnd)) return false;
    return true;
}

// The result is never null; a failure of any kind is visible only through valid flags that were
// not set.
std::shared_ptr<tuning_blocks> read_tuning_file(const char* path) {
    auto blocks = std::make_shared<tuning_blocks>();
    QLOGD(kTagConfig, "config path:%s\n", path);
    std::vector<uint8_t> file;
    bool opened = false;
    bool read_ok = read_whole_file(path, file, opened);
    bool ok = false;
    if (!opened) {
        QLOGE(kTagConfig, "can not open file");
    } else if (!read_ok || file.size() < kTuningDigestSize) {
        QLOGE(kTagConfig, "read sha1 failed,exit");
    } else if (digest_matches(file.data(), file.data() + kTuningDigestSize,
                              file.size() - kTuningDigestSize)) {
        ok = true;
    }
    if (!ok) {
        QLOGE(kTagConfig, "has not read config file ,please make sure the path is right\n");
        return blocks;
    }
    uint8_t* payload = file.data() + kTuningDigestSize;
    const size_t size = file.size() - kTuningDigestSize;
    // Must come after the digest check, because deciphering overwrites the very bytes the digest
    // covers.
    decipher_payload(payload, size, load_cipher_settings());
    ok = parse_tuning_payload(payload, size, *blocks);
    // A payload under 4 bytes gets this far when its digest matches, hence the size test before
    // the version is read for the log.
    QLOGD(kTagConfig, "config file read end %d g_is_config_read_success:%d",
          size >= 4 ? le32(payload) : 0, ok ? 1 : 0);
    if (!ok) {
        // Nothing of a refused file is kept.
        *blocks = tuning_blocks{};
        return blocks;
    }
    // Set last, so that a set flag means every section and both libraries were accepted.
    blocks->actuator.valid = 1;
    blocks->prebak.valid = 1;
    return blocks;
}

// Maps 0..69 to 0, 70..89 to 1 and 90 upwards to 2, the zero-based range that lookup_effect
// accepts. The file's own levels are one higher.
int strength_level(uint32_t strength) {
    if (strength >= 90) return 2;
    if (strength >= 70) return 1;
    return 0;
}

// An empty view means refusal. Otherwise the view points into the library's sample vector and is
// usable only while prebak lives and is not reassigned.
effect_view lookup_effect(const prebak_info* prebak, int effect_id, int level) {
    if (!prebak || !prebak->valid) {
        QLOGE(kTagConfig, "check prebak data invalid");
        QLOGE(kTagConfig, effect_id >= 0x3001 ? "jnd prebak data invalid" : "prebak data invalid");
        return {};
    }
    const prebak_library* lib;
    int index;
    // The id picks the library and the offset in its range picks the effect: 0x1005 gives index 5,
    // the effect numbered 6 in the file. 0x3000 lies between the two ranges and is refused.
    if (effect_id >= 0x1000 && effect_id <= 0x2FFF) {
        lib = &prebak->def;
        index = effect_id - 0x1000;
        if (lib->count == 0) {
            QLOGE(kTagConfig, "prebak size == 0,return!!");
            return {};
        }
    } else if (effect_id >= 0x3001 && effect_id <= 0x6FFF) {
        lib = &prebak->jnd;
        index = effect_id - 0x3001;
        if (lib->count == 0) {
            QLOGE(kTagConfig, "jnd prebak size == 0,return!!");
            return {};
        }
    } else {
        // Ids below the default library would index before its first effect.
        QLOGE(kTagConfig, "effect_id is invalid ,effect_id:%d,size:%u", effect_id, 0u);
        return {};
    }
    // index cannot be negative here, since each branch subtracts the lower end of its own range,
    // so the cast is exact.
    if (static_cast<uint32_t>(index) >= lib->count) {
        QLOGE(kTagConfig, "effect_id is invalid ,effect_id:%d,size:%u", index, lib->count);
        return {};
    }
    if (level < 0 || level > 2) {
        QLOGE(kTagConfig, "effect_level is invalid ,effect_level:%d,level_size:%d", level, 3);
        return {};
    }
    const prebak_effect& e = lib->effects[static_cast<size_t>(index)];
    return {e.samples[level].data(), e.length[level]};
}

const actuator_info* checked_actuator_info(const tuning_blocks* t) {
    if (!t || !t->actuator.valid) {
        QLOGE(kTagConfig, "check actuator info invalid");
        QLOGE(kTagConfig, "actuator info invalid");
        return nullptr;
    }
    return &t->actuator;
}

const looper_info* checked_looper_info(const tuning_blocks* t) {
    // The actuator flag stands for the looper block too, because read_tuning_file sets it only
    // once the whole payload has been accepted. checked_convert_info relies on the same rule.
    if (!t || !t->actuator.valid) {
        QLOGE(kTagConfig, "check looper info invalid");
        QLOGE(kTagConfig, "looper info invalid");
        return nullptr;
    }
    return &t->looper;
}

const convert_info* checked_convert_info(const tuning_blocks* t) {
    if (!t || !t->actuator.valid) {
        QLOGE(kTagConfig, "check convert info invalid");
        QLOGE(kTagConfig, "convertinfo invalid");
        return nullptr;
    }
    return &t->convert;
}

// Does not test the valid flag, so blocks from a refused file give whatever version text an empty
// library holds. Null blocks give an empty string, and any other result points into t.
const char* default_library_version(const tuning_blocks* t) {
    const char* v = t ? t->prebak.def.version : "";
    QLOGD(kTagConfig, "prebak version:%s", v);
    return v;
}

const char* jnd_library_version(const tuning_blocks* t) {
    const char* v = t ? t->prebak.jnd.version : "";
    QLOGD(kTagConfig, "jnd version:%s", v);
    return v;
}

}  // namespace quavrel
