// JPEG: walk the marker segments from SOI to the end-of-image marker of the outer image.
// Segments carry their own lengths, so an EXIF thumbnail inside APP1 is stepped over
// whole; entropy-coded data after SOS runs to the next marker that is not a restart.
// Phone cameras append further images after that marker (Multi-Picture Format); the
// index in APP2 "MPF" gives their places, and the file ends after the last of them.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "carve/bytes.h"
#include "carve/format.h"

namespace carve {
namespace {

// The end of the last image an MPF index at `base` (its byte-order mark) lists; 0 when
// there is none or the index is malformed.
uint64_t mpf_extent(source& s, uint64_t base) {
    const uint8_t* h = s.peek(base, 8);
    if (!h) return 0;
    const bool big = h[0] == 'M';
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return 0;
    auto u16 = [big](const uint8_t* p) { return big ? be16(p) : le16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? be32(p) : le32(p); };
    const uint64_t ifd = base + u32(h + 4);
    const uint8_t* c = s.peek(ifd, 2);
    if (!c) return 0;
    const uint16_t count = u16(c);
    if (count == 0 || count > 64) return 0;
    const uint8_t* e = s.peek(ifd + 2, size_t(count) * 12);
    if (!e) return 0;
    uint32_t entries_bytes = 0, entries_at = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (u16(e + 12 * i) != 0xB002) continue;
        entries_bytes = u32(e + 12 * i + 4);
        entries_at = u32(e + 12 * i + 8);
    }
    if (entries_bytes == 0 || entries_bytes % 16 || entries_bytes > 64 * 16) return 0;
    const uint8_t* list = s.peek(base + entries_at, entries_bytes);
    if (!list) return 0;
    uint64_t extent = 0;
    for (uint32_t i = 0; i < entries_bytes; i += 16) {
        const uint32_t size = u32(list + i + 4), offset = u32(list + i + 8);
        if (offset == 0 || size == 0) continue;  // the primary image: this one
        extent = std::max(extent, base + offset + size);
    }
    return extent;
}

// The number in `attr="N"` (or `attr>N<` in element form) inside `xmp`; 0 when absent.
uint64_t xmp_number(std::string_view xmp, std::string_view attr, size_t from = 0, size_t to = std::string_view::npos) {
    xmp = xmp.substr(0, std::min(to, xmp.size()));
    for (size_t at = xmp.find(attr, from); at != std::string_view::npos; at = xmp.find(attr, at + 1)) {
        size_t i = at + attr.size();
        if (i < xmp.size() && xmp[i] == '=') ++i;
        if (i < xmp.size() && (xmp[i] == '"' || xmp[i] == '\'' || xmp[i] == '>')) ++i;
        else continue;
        uint64_t v = 0;
        size_t digits = 0;
        while (i < xmp.size() && xmp[i] >= '0' && xmp[i] <= '9' && digits < 19) {
            v = v * 10 + uint64_t(xmp[i++] - '0');
            ++digits;
        }
        if (digits) return v;
    }
    return 0;
}

// The length of the video a motion photo's XMP says is appended to the file: Google's
// MicroVideoOffset (the video's distance from the end of the file), or the Length of the
// directory item whose semantic is MotionPhoto. 0 when the XMP names none.
uint64_t motion_video_length(std::string_view xmp) {
    if (const uint64_t offset = xmp_number(xmp, "MicroVideoOffset")) return offset;
    const size_t semantic = xmp.find("MotionPhoto\"");
    if (semantic == std::string_view::npos || semantic < 12 ||
        xmp.substr(semantic - 12, 12).find("Semantic") == std::string_view::npos)
        return 0;
    // The item's attributes: from the '<' that opens it to the next '>'.
    const size_t open = xmp.rfind('<', semantic);
    const size_t close = xmp.find('>', semantic);
    if (open == std::string_view::npos) return 0;
    return xmp_number(xmp, ":Length", open, close == std::string_view::npos ? xmp.size() : close + 1);
}

// Consecutive ISO media boxes from `from`: the bytes they span, stopping at `limit` or at
// the first bytes that are not a box header.
uint64_t box_run(source& s, uint64_t from, uint64_t limit) {
    uint64_t pos = from;
    for (int boxes = 0; boxes < 1'000'000 && pos + 8 <= limit; ++boxes) {
        const uint8_t* b = s.peek(pos, 16);
        if (!b) b = s.peek(pos, 8);
        if (!b) break;
        for (int i = 4; i < 8; ++i)
            if (b[i] < 0x20 || b[i] > 0x7E) return pos - from;
        uint64_t size = be32(b);
        if (size == 1) {
            if (!s.peek(pos, 16)) break;
            size = be64(b + 8);
            if (size < 16) break;
        } else if (size < 8) {
            break;
        }
        if (size > limit - pos) break;
        pos += size;
    }
    return pos - from;
}

// A motion photo's video after the image that ends at `end`: sets the file's length
// (or marks it damaged where the video breaks off); false when there is none.
bool motion_video(source& s, uint64_t end, uint64_t xmp_length, match_s& m) {
    constexpr uint64_t kSearch = 16 * KiB;  // small entries may come first; more is not one file
    // Samsung: a "MotionPhoto_Data" marker, the MP4, then the trailer's directory
    // ("SEFH" ... "SEFT") that ends the file.
    const uint64_t marker = s.find(end, std::min(s.size(), end + kSearch), "MotionPhoto_Data");
    if (marker != source::npos) {
        const uint64_t video = marker + 16;
        const uint64_t run = box_run(s, video, s.size());
        if (run == 0) return false;
        const uint64_t after = video + run;
        const uint64_t head = s.find(after, std::min(s.size(), after + kSearch), "SEFH");
        if (head != source::npos) {
            const uint8_t* h = s.peek(head, 12);
            const uint32_t count = h ? le32(h + 8) : 0;
            if (h && count > 0 && count < 1000) {
                const uint64_t dir_end = head + 12 + 12 * uint64_t(count);
                const uint64_t tail = s.find(dir_end, std::min(s.size(), dir_end + 64), "SEFT");
                if (tail != source::npos) {
                    m.length = tail + 4;
                    return true;
                }
            }
        }
        m.length = after;
        return true;
    }
    if (!xmp_length) return false;
    // Google: the video is the last xmp_length bytes, right after the image (and any
    // padding the writer put between them).
    const uint64_t ftyp = s.find(end, std::min(s.size(), end + kSearch), "ftyp");
    if (ftyp == source::npos || ftyp < end + 4) return false;
    const uint64_t video = ftyp - 4;
    const uint64_t run = box_run(s, video, std::min(s.size(), video + xmp_length));
    if (run == 0) return false;
    if (run == xmp_length) {
        m.length = video + run;
        return true;
    }
    if (video + run == s.size() && s.ends_at_device_end()) {
        m.length = s.size();  // cut by the device end
        return true;
    }
    m.broke_at(video + run);
    return true;
}

// Bytes of coded data without a 0xFF beyond which the data is taken for something else:
// random-looking data has one every 256 bytes, so 3 KiB without one happens about once
// in 160,000 runs of that length.
constexpr uint64_t kLongestPlainRun = 3 * KiB;

bool check(source& s, match_s& m) {
    const uint8_t* h = s.peek(0, 4);
    if (!h) return false;
    // The first segment after SOI: APPn, DQT, DHT, SOF, COM or DRI.
    const uint8_t first = h[3];
    if (!((first >= 0xE0 && first <= 0xEF) || first == 0xDB || first == 0xC4 || first == 0xFE ||
          first == 0xDD || (first >= 0xC0 && first <= 0xCF && first != 0xC8 && first != 0xCC)))
        return false;
    uint64_t pos = 2;
    bool seen_frame = false, seen_scan = false;
    uint64_t mpf = 0;  // where the images listed in an MPF index end
    uint64_t video = 0;  // the length of a motion photo's video, from the XMP
    bool suspect = false;  // the coded data shows signs of bytes that are not its own
    for (int segments = 0; segments < 1'000'000; ++segments) {
        const uint8_t* p = s.peek(pos, 2);
        if (!p) {
            m.ran_out = true;
            return seen_frame;
        }
        if (p[0] != 0xFF) return false;
        uint8_t marker = p[1];
        // Fill bytes before a marker.
        while (marker == 0xFF) {
            ++pos;
            p = s.peek(pos, 2);
            if (!p) {
                m.ran_out = true;
                return seen_frame;
            }
            marker = p[1];
        }
        if (marker == 0xD9) {
            if (!seen_frame || !seen_scan) return false;
            m.length = pos + 2;
            m.proven_whole = !suspect;
            // Appended images must start right where the index says, as JPEGs.
            if (mpf > m.length) {
                const uint8_t* next = s.peek(m.length, 3);
                if (!next) {
                    m.length = mpf;  // cut by the device end: ran_out via the length
                } else if (next[0] == 0xFF && next[1] == 0xD8 && next[2] == 0xFF) {
                    m.length = mpf;
                }
            }
            // A motion photo whose video is not where its XMP says ends with the image.
            if (m.length <= s.size() && !motion_video(s, m.length, video, m) && video) m.damaged = true;
            return true;
        }
        if (marker == 0x00 || marker == 0xD8) return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        const uint8_t* l = s.peek(pos + 2, 2);
        if (!l) {
            m.ran_out = true;
            return seen_frame;
        }
        const uint16_t length = be16(l);
        if (length < 2) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8) return false;
            seen_frame = true;
        }
        static constexpr std::string_view kXmp{"http://ns.adobe.com/xap/1.0/\0", 29};
        if (marker == 0xE1 && length > 2 + kXmp.size() && !video) {
            const uint8_t* x = s.peek(pos + 4, length - 2);
            if (x && std::string_view(reinterpret_cast<const char*>(x), kXmp.size()) == kXmp)
                video = motion_video_length(
                    std::string_view(reinterpret_cast<const char*>(x) + kXmp.size(), length - 2 - kXmp.size()));
        }
        if (marker == 0xE2 && length >= 16 && !mpf) {
            const uint8_t* tag = s.peek(pos + 4, 4);
            if (tag && tag[0] == 'M' && tag[1] == 'P' && tag[2] == 'F' && tag[3] == 0) mpf = mpf_extent(s, pos + 8);
        }
        pos += 2 + length;
        if (marker != 0xDA) continue;
        if (!seen_frame) return false;
        seen_scan = true;
        // Entropy-coded data: 0xFF is followed by 0x00 (stuffing) or a restart marker
        // inside it; anything else is the next marker. Coded data holds a 0xFF about every
        // 256 bytes and its restart markers count 0..7 in turn; a long run without one,
        // a marker out of turn or fill bytes are what a piece from elsewhere (text, zeros,
        // another image) leaves, and make the file one to validate.
        uint64_t last_ff = pos;
        unsigned next_restart = 0;
        for (;;) {
            size_t got = 0;
            const uint8_t* d = s.peek_some(pos, source::kWindow, &got);
            if (!d || got == 0) {
                m.ran_out = true;
                return true;
            }
            const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(d, 0xFF, got));
            if (!ff) {
                pos += got;
                continue;
            }
            pos += uint64_t(ff - d);
            if (pos - last_ff > kLongestPlainRun) suspect = true;
            last_ff = pos;
            const uint8_t* n = s.peek(pos, 2);
            if (!n) {
                m.ran_out = true;
                return true;
            }
            if (n[1] >= 0xD0 && n[1] <= 0xD7) {
                if (unsigned(n[1] - 0xD0) != next_restart) suspect = true;
                next_restart = (next_restart + 1) & 7;
            }
            if (n[1] == 0x00 || (n[1] >= 0xD0 && n[1] <= 0xD7) || n[1] == 0xFF) {
                if (n[1] == 0xFF) suspect = true;
                pos += (n[1] == 0xFF) ? 1 : 2;
                continue;
            }
            break;
        }
    }
    return false;
}

constexpr signature_s kSignatures[] = {{"\xFF\xD8\xFF"}};
constexpr const char* kTypes[] = {"jpg"};

}  // namespace

extern const format_s kFormatJpeg{"jpeg", "jpg", "JPEG image", 256 * MiB, kSignatures, check, kTypes};

}  // namespace carve
