// MP3: an optional ID3v2 tag, then MPEG audio frames whose headers give their lengths,
// all of one version, layer and sample rate; an ID3v1 tag may close the file. Without an
// ID3v2 tag the header is only a frame sync, so many frames in a row are required.
#include <cstring>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

struct frame_info {
    unsigned version;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    unsigned layer;  // 1..3
    unsigned sample_rate;
    uint32_t length;
};

bool parse_frame(const uint8_t* p, frame_info* f) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (p[1] >> 3) & 3, layer_bits = (p[1] >> 1) & 3;
    const unsigned bitrate_index = p[2] >> 4, rate_index = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
    if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return false;
    if ((p[3] & 3) == 2) return false;  // reserved emphasis
    const unsigned layer = 4 - layer_bits;
    static const uint16_t kRates[3] = {44100, 48000, 32000};
    unsigned rate = kRates[rate_index];
    if (version == 2) rate /= 2;
    if (version == 0) rate /= 4;
    static const uint16_t kV1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const uint16_t kV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const unsigned kbps = version == 3 ? kV1[layer - 1][bitrate_index] : kV2[layer == 1 ? 0 : 1][bitrate_index];
    const uint32_t bps = kbps * 1000;
    uint32_t length;
    if (layer == 1)
        length = (12 * bps / rate + padding) * 4;
    else if (layer == 3 && version != 3)
        length = 72 * bps / rate + padding;
    else
        length = 144 * bps / rate + padding;
    if (length < 24) return false;
    *f = {version, layer, rate, length};
    return true;
}

bool check(source& s, match_s& m) {
    uint64_t pos = 0;
    const uint8_t* h = s.peek(0, 10);
    if (!h) return false;
    const bool id3 = std::memcmp(h, "ID3", 3) == 0;
    if (id3) {
        if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return false;
        for (int i = 6; i < 10; ++i)
            if (h[i] & 0x80) return false;
        const uint32_t size = uint32_t(h[6]) << 21 | uint32_t(h[7]) << 14 | uint32_t(h[8]) << 7 | h[9];
        pos = 10 + uint64_t(size) + ((h[5] & 0x10) ? 10 : 0);
        // Some writers pad after the tag; step over zeros up to the first frame.
        for (int pad = 0; pad < 64 * 1024; ++pad) {
            const uint8_t* z = s.peek(pos, 1);
            if (!z || *z != 0) break;
            ++pos;
        }
    }
    frame_info first{}, f{};
    uint64_t frames = 0;
    for (; frames < 100'000'000; ++frames) {
        const uint8_t* p = s.peek(pos, 4);
        if (!p || !parse_frame(p, &f)) break;
        if (frames == 0)
            first = f;
        else if (f.version != first.version || f.layer != first.layer || f.sample_rate != first.sample_rate)
            break;
        if (f.length > s.size() - pos) {
            m.ran_out = true;
            return frames >= (id3 ? 1u : 8u);
        }
        pos += f.length;
    }
    if (frames < (id3 ? 2u : 16u)) return false;
    const uint8_t* tag = s.peek(pos, 3);
    if (tag && std::memcmp(tag, "TAG", 3) == 0 && s.peek(pos, 128)) pos += 128;
    m.length = pos;
    return true;
}

constexpr signature_s kSignatures[] = {{"ID3"}, {"\xFF\xFB"}, {"\xFF\xFA"}, {"\xFF\xF3"}, {"\xFF\xF2"}, {"\xFF\xE3"}};
constexpr const char* kTypes[] = {"mp3"};

}  // namespace

extern const format_s kFormatMp3{"mp3", "mp3", "MP3 audio", 512 * MiB, kSignatures, check, kTypes};

}  // namespace carve
