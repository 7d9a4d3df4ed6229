/*
 * Builds the binary inputs of the engine tests. Contents goes through payload, which lays out a
 * fixed 216-byte header, the table sections and two effect libraries, and then through seal, which
 * enciphers the whole 8-byte blocks and puts a SHA-1 digest in front; file joins the two steps.
 * Tests may change the contents, the payload or the sealed bytes between the steps to make damaged
 * files. The helpers copy what they are given without checking it, so that invalid files can be
 * written.
 */
#include "tuning_writer.h"

#include "tuning_cipher.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tuningwriter {

namespace {

// Stores the low byte first on every host. The vector must already hold the four bytes, as nothing
// is grown here.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void append32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

// Copies the double as the host holds it, unlike put32, which fixes the byte order.
void put_double(std::vector<uint8_t>& b, size_t at, double d) {
    std::memcpy(&b[at], &d, 8);
}

// The text fields lie 20 bytes apart. Copying 19 at most leaves the last byte at the zero it was
// filled with, so the text stays terminated.
void put_text(std::vector<uint8_t>& b, size_t at, const std::string& t) {
    std::memcpy(&b[at], t.data(), std::min<size_t>(t.size(), 19));
}

// A section is a 16-byte header followed by its doubles. The header holds the length in bytes, not
// in entries: 201 frequencies are written as 1608.
void append_section(std::vector<uint8_t>& b, const std::vector<double>& data) {
    b.resize(b.size() + 16, 0);
    // Twelve bytes before the end is offset 4 of the header just added.
    put32(b, b.size() - 12, static_cast<uint32_t>(data.size() * 8));
    const size_t at = b.size();
    b.resize(at + data.size() * 8);
    // With no data, at equals the size of the vector and b[at] would not be a valid element.
    if (!data.empty()) std::memcpy(&b[at], data.data(), data.size() * 8);
}

// The library header is 12 bytes: the version character padded to four, the effect count, and a
// zero word. The count comes from lib.count and not from the entries, so a test can make the two
// disagree.
void append_library(std::vector<uint8_t>& b, const Library& lib) {
    b.push_back(static_cast<uint8_t>(lib.version));
    b.resize(b.size() + 3, 0);
    append32(b, lib.count);
    append32(b, 0);
    for (const Entry& e : lib.entries) {
        append32(b, e.number);
        append32(b, e.level);
        // An override changes only the length field; all the samples are still written behind it.
        append32(b, static_cast<uint32_t>(
                            e.length_field.value_or(static_cast<int32_t>(e.samples.size()))));
        append32(b, 0);
        for (int8_t s : e.samples) b.push_back(static_cast<uint8_t>(s));
    }
}

// Encipher direction: the rounds of the engine's decipher run backwards.
void encipher(uint8_t* p, const quavrel::cipher_settings& s) {
    uint32_t x, y;
    // memcpy moves the words in and out because p need not be aligned for a uint32_t.
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + 4, 4);
    for (int i = 15; i >= 0; --i) {
        // The first round uses initial_sum + 15 * step and the last uses initial_sum itself. The
        // unsigned arithmetic wraps at 32 bits, which the cipher relies on.
        const uint32_t sum = s.initial_sum + static_cast<uint32_t>(i) * s.step;
        x += ((y << 4) + s.key[0]) ^ (y + sum) ^ ((y >> 5) + s.key[1]);
        // y is mixed with the x just changed. Deciphering has to undo y first, while that x is
        // still there, so these two lines cannot change places.
        y += ((x << 4) + s.key[2]) ^ (x + sum) ^ ((x >> 5) + s.key[3]);
    }
    std::memcpy(p, &x, 4);
    std::memcpy(p + 4, &y, 4);
}

Library sample_library(uint32_t count, bool jnd) {
    Library lib;
    lib.version = jnd ? '2' : '3';
    lib.count = count;
    for (uint32_t n = 1; n <= count; ++n) {
        for (uint32_t level = 1; level <= 3; ++level) {
            Entry e{n, level, {}, {}};
            // Every number and level pair within a library gets its own length, from 154 for
            // effect 1 at level 1 to 414 for effect 11 at level 3, so mixed-up records show in the
            // length too.
            const uint32_t length = 120 + 24 * n + 10 * level;
            for (uint32_t j = 0; j < length; ++j)
                e.samples.push_back(sample_value(n, level, j, jnd));
            lib.entries.push_back(std::move(e));
        }
    }
    return lib;
}

}  // namespace

int8_t sample_value(uint32_t number, uint32_t level, uint32_t j, bool jnd) {
    // The remainder is 0 to 250, so the result is -125 to 125 and fits an int8_t. The extra 5
    // makes JND samples differ from default ones with the same number and level.
    const int v = static_cast<int>((number * 37 + level * 11 + j * 7 + (jnd ? 5 : 0)) % 251) - 125;
    return static_cast<int8_t>(v);
}

Contents sample_contents() {
    Contents s;
    const double f0 = 170.0;
    const double pi = 3.141592653589793;
    const double mass = 0.002;
    s.model[0] = 1.0;
    s.model[1] = f0;  // working f0
    s.model[2] = f0;  // configured f0
    s.model[3] = f0;  // reference f0 of the stiffness
    // Output limit: the displacement that 6 V of drive gives at resonance (0.00312), so that
    // the drive is limited in the band around f0 and full elsewhere.
    s.model[4] = 6.0 / (8.0 * 2 * pi * f0 * (0.1 + 1.0 / 8.0));
    s.model[5] = 8.0;                                   // coil resistance
    s.model[6] = 0.0001;                                // coil inductance
    s.model[7] = 1.0;                                   // force factor
    s.model[8] = mass;                                  // moving mass
    // Stiffness is mass times the squared angular frequency, about 2282 here, so the resonance of
    // the model agrees with its f0 entries. Changing mass or f0 has to go through this formula.
    s.model[9] = mass * (2 * pi * f0) * (2 * pi * f0);  // stiffness
    s.model[10] = 0.1;                                  // mechanical damping
    // 201 entries, a count on which the test that patches the next section's length field relies.
    for (int k = 0; k <= 200; ++k) s.frequency_table.push_back(100.0 + k);
    // 512 entries, the most the table may hold.
    for (int f = 50; f <= 561; ++f) s.amplitude_table.push_back(6.0 + f / 1000.0);
    // Two halves of 84 entries each.
    for (int i = 0; i < 168; ++i) s.legacy.push_back(i * 0.5);
    s.def = sample_library(2, false);
    s.jnd = sample_library(11, true);
    return s;
}

std::vector<uint8_t> payload(const Contents& contents) {
    std::vector<uint8_t> b(216, 0);
    put32(b, 0, contents.version);
    put32(b, 4, contents.section_offset);
    put_text(b, 16, contents.client);
    put_text(b, 36, contents.client_item);
    put_text(b, 56, contents.device_type);
    put_text(b, 76, contents.vibrator_type);
    // Eleven doubles fill bytes 96 to 183, and the next field starts at 184.
    for (int i = 0; i < 11; ++i) put_double(b, 96 + 8 * static_cast<size_t>(i), contents.model[i]);
    put_double(b, 184, contents.interrupt_protect_time);
    put_double(b, 192, contents.looper_value);
    put_double(b, 200, contents.jnd_value);
    put_double(b, 208, contents.jnd_step);
    // Sections start at 96 + section_offset. The default of 120 gives 216, the end of the header;
    // a larger offset inserts zeros, and one below 120 would cut header fields off.
    b.resize(96 + static_cast<size_t>(contents.section_offset), 0);
    append_section(b, contents.frequency_table);
    append_section(b, contents.amplitude_table);
    if (contents.version <= 2) append_section(b, contents.legacy);
    append_library(b, contents.def);
    append_library(b, contents.jnd);
    return b;
}

// The payload is taken by value because it is enciphered in place.
std::vector<uint8_t> seal(std::vector<uint8_t> payload) {
    const quavrel::cipher_settings s = quavrel::load_cipher_settings();
    // Only whole blocks are touched: for 13 bytes the loop runs once, as 8 + 8 is more than 13.
    for (size_t off = 0; off + 8 <= payload.size(); off += 8) encipher(&payload[off], s);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest is taken after enciphering and includes the plain tail, so a reader can check it
    // before deciphering.
    EVP_Digest(payload.data(), payload.size(), digest, &len, EVP_sha1(), nullptr);
    std::vector<uint8_t> out(digest, digest + len);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> file(const Contents& contents) {
    return seal(payload(contents));
}

void write(const std::string& host_path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so both end here.
    if (!f) throw std::runtime_error("cannot write " + host_path);
}

std::vector<uint8_t> act_file(const std::vector<int8_t>& samples, uint8_t format,
                              int64_t length_override) {
    std::vector<uint8_t> b(32, 0);
    b[0] = 'a';
    b[1] = 'c';
    b[2] = 't';
    b[4] = format;
    b[5] = 24;
    // An override of 0 or more replaces the sample count, so a header can claim a length that the
    // data does not have. The default of -1 writes the true count.
    put32(b, 8,
          static_cast<uint32_t>(length_override >= 0 ? length_override
                                                     : static_cast<int64_t>(samples.size())));
    for (int8_t s : samples) b.push_back(static_cast<uint8_t>(s));
    return b;
}

}  // namespace tuningwriter
