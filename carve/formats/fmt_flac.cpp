// FLAC: metadata blocks (STREAMINFO first, with the total sample count), then audio
// frames. A frame's end is where the CRC-16 over the frame comes out right and either
// another frame header follows or the frames add up to the total sample count.
#include <algorithm>
#include <array>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// CRC-8 table, MSB-first with polynomial 0x07, used for the frame header's own CRC byte.
constexpr std::array<uint8_t, 256> make_crc8() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t c = uint8_t(i);
        for (int k = 0; k < 8; ++k) c = uint8_t((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        t[i] = c;
    }
    return t;
}
// CRC-16 table, MSB-first with polynomial 0x8005, run over a whole frame including its two CRC
// bytes.
constexpr std::array<uint16_t, 256> make_crc16() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc8 = make_crc8();
constexpr auto kCrc16 = make_crc16();

// A frame header at `pos`: its length and the block size in samples; false when there is
// none.
bool frame_header(source& s, uint64_t pos, unsigned* header_length, uint32_t* block_size) {
    // Near the end of the data fewer than 16 bytes may remain, so any window of at least 6 bytes
    // is accepted instead.
    const uint8_t* p = s.peek(pos, 16);
    if (!p) {
        size_t got = 0;
        p = s.peek_some(pos, 16, &got);
        if (!p || got < 6) return false;
    }
    // The sync code: 0xFF then 0xF8 or 0xF9, where the low bit is the blocking strategy.
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    const unsigned bs_code = p[2] >> 4, sr_code = p[2] & 15;
    const unsigned channels = p[3] >> 4, sample_size = (p[3] >> 1) & 7;
    // Reserved or invalid codes rule the header out.
    if (bs_code == 0 || sr_code == 15 || channels > 10 || sample_size == 3 || (p[3] & 1)) return false;
    unsigned n = 4;
    // The UTF-8-style coded frame or sample number.
    unsigned extra = 0;
    // The lead byte gives the count of continuation bytes. For example, 0xE2 gives 2, and each of
    // those must match 10xxxxxx.
    if (p[n] < 0x80) extra = 0;
    else if ((p[n] & 0xE0) == 0xC0) extra = 1;
    else if ((p[n] & 0xF0) == 0xE0) extra = 2;
    else if ((p[n] & 0xF8) == 0xF0) extra = 3;
    else if ((p[n] & 0xFC) == 0xF8) extra = 4;
    else if ((p[n] & 0xFE) == 0xFC) extra = 5;
    else if (p[n] == 0xFE) extra = 6;
    else return false;
    ++n;
    for (unsigned i = 0; i < extra; ++i, ++n)
        if ((p[n] & 0xC0) != 0x80) return false;
    // Block size in samples. Code 3 gives 576<<1 = 1152 and code 10 gives 256<<2 = 1024; codes 6
    // and 7 read an 8- or 16-bit value after the coded number and add one.
    uint32_t bs;
    if (bs_code == 1) bs = 192;
    else if (bs_code <= 5) bs = 576u << (bs_code - 2);
    else if (bs_code == 6) bs = uint32_t(p[n++]) + 1;
    else if (bs_code == 7) { bs = uint32_t(be16(p + n)) + 1; n += 2; }
    else bs = 256u << (bs_code - 8);
    // Explicit sample-rate bytes only add to the header length and the CRC range.
    if (sr_code == 12) n += 1;
    else if (sr_code == 13 || sr_code == 14) n += 2;
    uint8_t crc = 0;
    for (unsigned i = 0; i < n; ++i) crc = kCrc8[crc ^ p[i]];
    // The CRC-8 covers every header byte before the CRC byte at p[n].
    if (crc != p[n]) return false;
    *header_length = n + 1;
    *block_size = bs;
    return true;
}

bool check(source& s, match_s& m) {
    uint64_t pos = 4;
    uint64_t total = 0;
    uint32_t max_frame = 0;
    for (int blocks = 0; blocks < 100'000; ++blocks) {
        const uint8_t* b = s.peek(pos, 4);
        if (!b) return false;
        const bool last = b[0] & 0x80;
        const unsigned type = b[0] & 0x7F;
        const uint32_t length = be24(b + 1);
        // The first block must be STREAMINFO (type 0, 34 bytes long); type 127 is invalid.
        if (type == 127 || (blocks == 0 && (type != 0 || length != 34))) return false;
        if (blocks == 0) {
            const uint8_t* i = s.peek(pos + 4, 34);
            if (!i) return false;
            // STREAMINFO holds the maximum frame size as 24 bits at offset 7 and the total sample
            // count as 36 bits from byte 13; either may be 0 for unknown.
            max_frame = be24(i + 7);
            total = (uint64_t(i[13] & 15) << 32) | be32(i + 14);
        }
        pos += 4 + uint64_t(length);
        if (last) break;
    }
    const uint64_t max_length = max_frame ? max_frame : 16 * MiB;
    uint64_t samples = 0;
    for (uint64_t frames = 0; frames < 100'000'000; ++frames) {
        unsigned header = 0;
        uint32_t block = 0;
        if (!frame_header(s, pos, &header, &block)) break;
        uint16_t crc = 0;
        uint64_t at = pos;
        uint64_t end = 0;
        // A frame's CRC must come out zero within max_length + 2 bytes of its start, otherwise the
        // frame is rejected.
        while (at - pos < max_length + 2) {
            size_t got = 0;
            const uint8_t* d = s.peek_some(at, size_t(std::min<uint64_t>(max_length + 2 - (at - pos), 64 * KiB)), &got);
            if (!d || got == 0) {
                m.ran_out = true;
                // Running out mid-frame still keeps the match if at least one frame is complete.
                return frames > 0;
            }
            for (size_t i = 0; i < got; ++i) {
                crc = uint16_t(crc << 8) ^ kCrc16[(crc >> 8) ^ d[i]];
                const uint64_t here = at + i + 1;
                // A CRC over the frame and its own CRC bytes comes out zero.
                if (crc != 0 || here < pos + header + 3) continue;
                unsigned h2;
                uint32_t b2;
                // The frame ends here if it completes a known total (for example 8192 samples so
                // far plus a block of 1808 against a total of 10000). With an unknown total, it
                // also ends here at the end of the data. Otherwise another valid header must
                // follow.
                const bool complete = total && samples + block == total;
                if (complete || (!total && here == s.size()) || frame_header(s, here, &h2, &b2)) {
                    end = here;
                    break;
                }
                d = s.peek_some(at, got, &got);  // frame_header may have moved the window
                if (!d) return false;
            }
            if (end) break;
            at += got;
        }
        if (!end) return false;
        samples += block;
        pos = end;
        if (total && samples >= total) break;
    }
    // A sample count that falls short of the total still keeps the frames read so far, unless none
    // were read.
    if (total && samples != total) {
        if (samples == 0) return false;
    }
    m.length = pos;
    return samples > 0;
}

constexpr signature_s kSignatures[] = {{"fLaC"}};
constexpr const char* kTypes[] = {"flac"};

}  // namespace

extern const format_s kFormatFlac{"flac", "flac", "FLAC audio", 2 * GiB, kSignatures, check, kTypes};

}  // namespace carve
