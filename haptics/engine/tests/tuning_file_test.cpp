/*
 * Checks how the engine reads sealed tuning files and looks up vibration effects in them. The
 * reading tests build bytes with tuningwriter, the fixture writes them to kPath under a temporary
 * device root, read_tuning_file loads them, and the returned blocks or the captured log are
 * compared with what was written. read_payload seals a payload after it has been damaged, so its
 * digest matches and the parser itself has to refuse it. read_bytes takes finished bytes, so
 * digest and size failures can be produced as well.
 */
#include <log_sink.h>
#include "tuning_cipher.h"
#include "tuning_file.h"
#include "tuning_writer.h"

#include <cutils/properties.h>
#include <temp_device_root.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace quavrel;

namespace {

constexpr const char* kPath = "/vendor/etc/sonvex_tuning.bin";

class TuningFile : public ::testing::Test {
  protected:
    std::shared_ptr<tuning_blocks> read_payload(const std::vector<uint8_t>& payload) {
        return read_bytes(tuningwriter::seal(payload));
    }
    // Each call writes to the same path, so one test can load several files in turn and the reader
    // sees the latest one.
    std::shared_ptr<tuning_blocks> read_bytes(const std::vector<uint8_t>& bytes) {
        // The string is built from an iterator range because the bytes contain zeros, at which a C
        // string would end.
        root.write_file(kPath, std::string(bytes.begin(), bytes.end()));
        return read_tuning_file(kPath);
    }

    testsupport::TempDeviceRoot root{false};
    LogSink logs;
};

// Runs the same contents through all four format versions. A field that a version does not carry
// must come back as the engine's default, even though the writer puts it into the header whatever
// the version is.
TEST_F(TuningFile, EveryFieldRoundTrips) {
    for (uint32_t version : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(version);
        tuningwriter::Contents contents = tuningwriter::sample_contents();
        contents.version = version;
        // This and the next three values differ from the defaults in Contents, so a field that was
        // really read can be told from one that was left at its default.
        contents.interrupt_protect_time = 33.9;
        contents.looper_value = 2.5;
        contents.jnd_value = 0.2;
        contents.jnd_step = 12.0;
        auto t = read_bytes(tuningwriter::file(contents));
        ASSERT_TRUE(t->actuator.valid) << logs.text();
        EXPECT_TRUE(t->prebak.valid);
        for (int i = 0; i < 11; ++i) EXPECT_EQ(t->actuator.values[i], contents.model[i]) << i;
        for (size_t k = 0; k < contents.frequency_table.size(); ++k)
            EXPECT_EQ(t->actuator.values[kFrequencyTable + k], contents.frequency_table[k]);
        for (size_t k = 0; k < contents.amplitude_table.size(); ++k)
            EXPECT_EQ(t->actuator.values[kAmplitudeLimitTable + k], contents.amplitude_table[k]);
        const bool legacy = version <= 2;
        // The writer stores both legacy halves in one section of 168 doubles, 84 for each half.
        // Entry 1 of the second table is therefore legacy[85], or 42.5, while entry 1 of the first
        // is legacy[1], or 0.5.
        EXPECT_EQ(t->actuator.values[kLegacyTableA + 1], legacy ? contents.legacy[1] : 0.0);
        EXPECT_EQ(t->actuator.values[kLegacyTableB + 1], legacy ? contents.legacy[85] : 0.0);
        // The file holds 33.9 as a double but the engine keeps whole units, so the fraction is
        // dropped and not rounded up to 34. Version 1 yields 0.
        EXPECT_EQ(t->looper.interrupt_protect_time, version >= 2 ? 33u : 0u);
        EXPECT_EQ(t->looper.reserved_value, version >= 3 ? 2.5 : 1.0);
        EXPECT_EQ(t->convert.jnd_value, version >= 4 ? 0.2 : 0.14);
        EXPECT_EQ(t->convert.jnd_step, version >= 4 ? 12.0 : 10.0);
        EXPECT_STREQ(t->prebak.def.version, "3");
        EXPECT_STREQ(t->prebak.jnd.version, "2");
        for (const auto* pair : {&contents.def, &contents.jnd}) {
            // The pointer tells which of the two libraries is being walked, so the same checks
            // serve both.
            const prebak_library& lib = pair == &contents.def ? t->prebak.def : t->prebak.jnd;
            ASSERT_EQ(lib.count, pair->count);
            for (const auto& e : pair->entries) {
                // Effects are stored by number minus 1 and their levels by level minus 1, as both
                // count from 1 in the file.
                const prebak_effect& rec = lib.effects[e.number - 1];
                EXPECT_EQ(rec.number, static_cast<int32_t>(e.number));
                EXPECT_EQ(rec.length[e.level - 1], e.samples.size());
                EXPECT_EQ(rec.samples[e.level - 1], e.samples);
            }
        }
    }
}

// Default effects start at id 0x1000 for number 1, JND effects at 0x3001 for number 1. With two
// default and eleven JND effects, 0x1002 and 0x300C are the first ids past each range, and 0x0FFF
// and 0x3000 lie just below them.
TEST_F(TuningFile, EffectLookupFollowsTheIdRanges) {
    auto t = read_bytes(tuningwriter::file(tuningwriter::sample_contents()));
    ASSERT_TRUE(t->prebak.valid);
    struct Case {
        // The lookup level counts from 0, so 0 to 2 are valid here and stand for levels 1 to 3 in
        // the file.
        int id, level;
        int number;  // 0: not found
        bool jnd;
    };
    const Case cases[] = {{0x1000, 0, 1, false}, {0x1001, 2, 2, false}, {0x1002, 0, 0, false},
                          {0x3001, 1, 1, true},  {0x300B, 2, 11, true}, {0x3000, 0, 0, false},
                          {0x0FFF, 0, 0, false}, {-5, 0, 0, false},     {0x300C, 0, 0, true},
                          {0x7000, 0, 0, false}, {0x1000, 3, 0, false}, {0x1000, -1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        effect_view v = lookup_effect(&t->prebak, c.id, c.level);
        if (c.number == 0) {
            // A failed lookup is reported by a length of 0, which callers have to check before
            // they touch samples.
            EXPECT_EQ(v.length, 0u);
            continue;
        }
        const auto& lib = c.jnd ? t->prebak.jnd : t->prebak.def;
        ASSERT_EQ(v.length, lib.effects[static_cast<size_t>(c.number - 1)].length[c.level]);
        // The sample value depends on number, level and library, so a lookup that lands on the
        // wrong record is noticed. For id 0x1000 at level 0 it is (37 + 11 + 35) % 251 - 125 =
        // -42.
        EXPECT_EQ(v.samples[5],
                  tuningwriter::sample_value(static_cast<uint32_t>(c.number),
                                             static_cast<uint32_t>(c.level + 1), 5, c.jnd));
    }
    EXPECT_EQ(lookup_effect(nullptr, 0x1000, 0).length, 0u);
    EXPECT_GT(logs.count_containing("check prebak data invalid"), 0);
}

// The cipher works on blocks of 8 bytes. Of these 13 bytes the first 8 are enciphered and the last
// 5 stay as they are.
TEST_F(TuningFile, ShortTailIsStoredPlain) {
    std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    std::vector<uint8_t> sealed = tuningwriter::seal(plain);
    // The first 20 bytes are the SHA-1 digest; the payload follows.
    std::vector<uint8_t> payload(sealed.begin() + 20, sealed.end());
    EXPECT_NE(std::vector<uint8_t>(payload.begin(), payload.begin() + 8),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(payload.begin() + 8, payload.end()),
              std::vector<uint8_t>(plain.begin() + 8, plain.end()));
    decipher_payload(payload.data(), payload.size(), load_cipher_settings());
    EXPECT_EQ(payload, plain);
}

TEST_F(TuningFile, CipherSettingsComeFromProperties) {
    // Sealed before the properties change, because seal reads the cipher settings at the moment it
    // is called.
    const auto bytes_default = tuningwriter::file(tuningwriter::sample_contents());
    ASSERT_EQ(property_set(kCipherKeyProperty, "00112233445566778899aabbccddeeff"), 0);
    ASSERT_EQ(property_set(kCipherSumProperty, "0x12345678"), 0);
    ASSERT_EQ(property_set(kCipherStepProperty, "305419896"), 0);
    cipher_settings s = load_cipher_settings();
    // Each group of four key bytes is read as a little-endian word: 00 11 22 33 becomes
    // 0x33221100.
    EXPECT_EQ(s.key[0], 0x33221100u);
    EXPECT_EQ(s.key[3], 0xffeeddccu);
    EXPECT_EQ(s.initial_sum, 0x12345678u);
    // The step was given in decimal and the sum in hexadecimal with 0x, so both notations have to
    // be accepted.
    EXPECT_EQ(s.step, 305419896u);
    EXPECT_TRUE(read_bytes(tuningwriter::file(tuningwriter::sample_contents()))->actuator.valid);
    // The digest covers the enciphered bytes and still matches, but deciphering with the new
    // settings does not give back the payload, so the content checks refuse it.
    EXPECT_FALSE(read_bytes(bytes_default)->actuator.valid);

    // A malformed value keeps the default.
    ASSERT_EQ(property_set(kCipherKeyProperty, "not-a-key"), 0);
    ASSERT_EQ(property_set(kCipherSumProperty, "12x"), 0);
    ASSERT_EQ(property_set(kCipherStepProperty, ""), 0);
    s = load_cipher_settings();
    cipher_settings d = default_cipher_settings();
    EXPECT_EQ(std::memcmp(&s, &d, sizeof s), 0);
}

// One way of making a file unacceptable. The contents hook edits the fields before the payload is
// built, the payload hook edits the built bytes, and message is a part of the log text that the
// refusal must produce.
struct Refusal {
    const char* name;
    std::function<void(tuningwriter::Contents&)> contents;
    std::function<void(std::vector<uint8_t>&)> payload;  // after building, before sealing
    const char* message;
};

// Overwrites four bytes in the host's byte order; the vector must already reach at + 4.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
}

TEST_F(TuningFile, RefusedFiles) {
    using tuningwriter::Contents;
    auto none = [](Contents&) {};
    auto keep = [](std::vector<uint8_t>&) {};
    // The damage is sized from the layout. The header takes 216 bytes, so 215 is one short. The
    // amplitude length sits at 216 + 16 + 201 * 8 + 4, behind the frequency section and 4 bytes
    // into the next section header. The last JND entry has a 16-byte header and 414 samples:
    // cutting 300 bytes leaves the header with too few samples, cutting 420 leaves only 10 header
    // bytes. A section offset of 0xFFFFFFF0 plus 96 would wrap to 80 in 32 bits, yet must count as
    // out of the file.
    const Refusal cases[] = {
            {"version 0", [](Contents& s) { s.version = 0; }, keep,
             "config file version invalid:0"},
            {"version 5", [](Contents& s) { s.version = 5; }, keep,
             "config file version does not match so version,file versoin:5,so version:4"},
            {"header missing", none, [](std::vector<uint8_t>& b) { b.resize(215); },
             "config file too short"},
            {"sections past the end", none,
             [](std::vector<uint8_t>& b) { put32(b, 4, 0xFFFFFFF0u); },
             "config section header out of file"},
            {"frequency table too long", [](Contents& s) { s.frequency_table.resize(257, 1.0); },
             keep, "config section length invalid:2056"},
            {"amplitude table negative", none,
             [](std::vector<uint8_t>& b) { put32(b, 216 + 16 + 201 * 8 + 4, 0x80000000u); },
             "config section length invalid:-2147483648"},
            {"legacy half too long",
             [](Contents& s) {
                 // The writer emits the legacy section only up to version 2. One double over the
                 // 168 allowed gives the 1352 bytes in the message.
                 s.version = 2;
                 s.legacy.resize(169, 0.0);
             },
             keep, "config section length invalid:1352"},
            {"effect count beyond the file", [](Contents& s) { s.def.count = 0x40000000; }, keep,
             "prebak effect count invalid"},
            {"entry length negative", [](Contents& s) { s.def.entries[1].length_field = -4; }, keep,
             "prebak effect length invalid"},
            {"entry past the end", [](Contents& s) { s.jnd.entries.back().length_field = 100000; },
             keep, "prebak effect length invalid"},
            {"library cut short", none, [](std::vector<uint8_t>& b) { b.resize(b.size() - 300); },
             "prebak effect length invalid id:11,level:3"},
            {"entry header cut short", none,
             [](std::vector<uint8_t>& b) { b.resize(b.size() - 420); }, "prebak entry out of file"},
            {"level 0", [](Contents& s) { s.def.entries[0].level = 0; }, keep,
             "prebak effect level invalid id:1,level:0"},
            {"number beyond count", [](Contents& s) { s.jnd.entries[4].number = 12; }, keep,
             "prebak effect id invalid id:12,level:2"},
            {"duplicate entry", [](Contents& s) { s.def.entries[1].level = 1; }, keep,
             "prebak effect duplicate id:1,level:1"},
            {"working f0 too low", [](Contents& s) { s.model[1] = 49.9; }, keep,
             "actuator f0 out of range"},
            {"configured f0 too high", [](Contents& s) { s.model[2] = 500.5; }, keep,
             "actuator f0 out of range"},
            {"negative resistance", [](Contents& s) { s.model[5] = -8.0; }, keep,
             "must be positive index:5"},
            {"zero mass", [](Contents& s) { s.model[8] = 0.0; }, keep, "must be positive index:8"},
            {"not a number", [](Contents& s) { s.model[4] = std::nan(""); }, keep,
             "actuator value invalid index:4"},
            {"damping ratio 1 or more", [](Contents& s) { s.model[10] = 10.0; }, keep,
             "damping ratio"},
            {"jnd step 0", [](Contents& s) { s.jnd_step = 0.0; }, keep, "jnd settings invalid"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Contents contents = tuningwriter::sample_contents();
        c.contents(contents);
        std::vector<uint8_t> payload = tuningwriter::payload(contents);
        c.payload(payload);
        // Cleared for each case, so a message left by an earlier one cannot satisfy the checks
        // below.
        logs.clear();
        auto t = read_payload(payload);
        EXPECT_FALSE(t->actuator.valid);
        EXPECT_FALSE(t->prebak.valid);
        // A refusal leaves no partial result: the default library is empty even when the fault
        // lies in the JND library that follows it.
        EXPECT_TRUE(t->prebak.def.effects.empty());
        EXPECT_GT(logs.count_containing(c.message), 0) << logs.text();
        EXPECT_GT(logs.count_containing("g_is_config_read_success:0"), 0);
    }
}

TEST_F(TuningFile, DigestAndFileFailures) {
    std::vector<uint8_t> good = tuningwriter::file(tuningwriter::sample_contents());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> flipped = good;
    // Byte 400 lies behind the 20-byte digest, so the payload changes while the stored digest
    // stays the same.
    flipped[400] ^= 0x01;
    // One byte over the limit, the smallest size that must be refused.
    std::vector<uint8_t> big(kTuningMaxFileSize + 1, 0);
    const Case cases[] = {
            {"payload changed", flipped, "SHA1 check failed"},
            {"shorter than the digest", std::vector<uint8_t>(good.begin(), good.begin() + 19),
             "read sha1 failed,exit"},
            {"larger than 16 MiB", big, "config file larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        EXPECT_FALSE(read_bytes(c.bytes)->actuator.valid);
        EXPECT_GT(logs.count_containing(c.message), 0) << logs.text();
        EXPECT_GT(logs.count_containing(
                          "has not read config file ,please make sure the path is right"),
                  0);
    }
    logs.clear();
    // The result is used without a null check: for a missing file too, the reader has to return
    // blocks whose valid flags are false.
    EXPECT_FALSE(read_tuning_file("/vendor/etc/missing.bin")->actuator.valid);
    EXPECT_GT(logs.count_containing("can not open file"), 0);
}

}  // namespace
