/*
 * Builds real files in memory from a variant seed. A pseudo-photo raster is compressed by libjpeg
 * for JPEG and by zlib for PNG, and a small hand-written ZIP writer packs text and binary members,
 * both for plain ZIPs and for a DOCX that embeds a PNG. One variant always gives the same bytes,
 * because every random choice comes from an mt19937 seeded with it. The byte-order helpers append
 * big-endian fields for PNG and little-endian ones for ZIP.
 */
#include "split_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <jpeglib.h>
#include <zlib.h>

namespace split_test {
namespace {

void put_be32(bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
void put_le16(bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_le32(bytes& out, uint32_t v) {
    put_le16(out, uint16_t(v));
    put_le16(out, uint16_t(v >> 16));
}

// Smooth colour fields with some noise: compresses like a photo, neither flat nor random.
std::vector<uint8_t> picture(uint32_t variant, int width, int height, int channels) {
    // Seeding with the variant makes the pixels repeatable, and the three random phases make
    // different variants differ in their shapes, not only in their noise.
    std::mt19937 rng(variant);
    std::uniform_real_distribution<double> phase(0, 6.28);
    const double a = phase(rng), b = phase(rng), c = phase(rng);
    std::vector<uint8_t> px(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k) {
                // Each channel k shifts the phases, so the RGB channels differ; the noise term
                // rng()%24-12 lies in -12..11, and the sum is clamped to 0..255 before narrowing.
                const double v = 128 + 60 * std::sin(x * 0.031 + a + k) + 40 * std::cos(y * 0.047 + b - k) +
                                 20 * std::sin((x + y) * 0.011 + c) + double(rng() % 24) - 12;
                px[(size_t(y) * width + x) * channels + k] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return px;
}

bytes deflate_raw(const bytes& in) {
    z_stream z{};
    // Negative window bits give a raw deflate stream with no zlib header or checksum, which is the
    // form a ZIP member holds.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer for the worst case, so the single Z_FINISH call completes the
    // stream and total_out is the packed length.
    bytes out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct member_s {
    std::string name;
    bytes data;
    bool deflate;
};

bytes make_archive(const std::vector<member_s>& members) {
    bytes out, directory;
    for (const member_s& m : members) {
        // Taken before the member's header is written, so the directory entry points at that
        // header; the uint32 casts hold only while the archive stays under 4 GiB.
        const uint32_t offset = uint32_t(out.size());
        const bytes packed = m.deflate ? deflate_raw(m.data) : m.data;
        // The CRC covers the uncompressed data, and both the header and the directory entry record
        // the packed size before the unpacked one.
        const uint32_t crc = uint32_t(crc32(0, m.data.data(), uInt(m.data.size())));
        put_le32(out, 0x04034B50);
        put_le16(out, 20);
        put_le16(out, 0);
        put_le16(out, m.deflate ? 8 : 0);
        put_le32(out, 0);  // time, date
        put_le32(out, crc);
        put_le32(out, uint32_t(packed.size()));
        put_le32(out, uint32_t(m.data.size()));
        put_le16(out, uint16_t(m.name.size()));
        put_le16(out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), packed.begin(), packed.end());
        put_le32(directory, 0x02014B50);
        put_le16(directory, 20);
        put_le16(directory, 20);
        put_le16(directory, 0);
        put_le16(directory, m.deflate ? 8 : 0);
        put_le32(directory, 0);
        put_le32(directory, crc);
        put_le32(directory, uint32_t(packed.size()));
        put_le32(directory, uint32_t(m.data.size()));
        put_le16(directory, uint16_t(m.name.size()));
        put_le32(directory, 0);  // extra, comment lengths
        put_le32(directory, 0);  // disk, internal attributes
        put_le32(directory, 0);  // external attributes
        put_le32(directory, offset);
        directory.insert(directory.end(), m.name.begin(), m.name.end());
    }
    // The directory follows the last member's data. The end record after it gives the member count
    // twice, then the directory's size, this start offset and a zero comment length.
    const uint32_t at = uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put_le32(out, 0x06054B50);
    put_le32(out, 0);
    put_le16(out, uint16_t(members.size()));
    put_le16(out, uint16_t(members.size()));
    put_le32(out, uint32_t(directory.size()));
    put_le32(out, at);
    put_le16(out, 0);
    return out;
}

std::string words(std::mt19937& rng, size_t n) {
    static const char* const kWords[] = {"recovery", "cluster", "sector", "volume", "the", "of", "image",
                                         "piece", "file", "table", "record", "and", "deleted", "card"};
    std::string s;
    // Whole words are added until n is reached, so the text can run past n by one word and its
    // separator; about one separator in nine ends a sentence.
    while (s.size() < n) {
        s += kWords[rng() % 14];
        s += (rng() % 9 == 0) ? ".\n" : " ";
    }
    return s;
}

}  // namespace

bytes make_jpeg(uint32_t variant, int width, int height, int quality, int restart, bool gray) {
    const int channels = gray ? 1 : 3;
    const std::vector<uint8_t> px = picture(variant, width, height, channels);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = channels;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults must come first because it resets quality and the restart interval, which
    // are set only after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.restart_interval = unsigned(restart);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&px[size_t(c.next_scanline) * width * channels]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The memory destination allocates the output buffer itself, so it is copied out, then the
    // compressor is destroyed and the buffer released with free.
    bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

bytes make_png(uint32_t variant, int width, int height, size_t idat_bytes) {
    const std::vector<uint8_t> px = picture(variant, width, height, 3);
    bytes raw;
    for (int y = 0; y < height; ++y) {
        // Every row starts with one filter-type byte, so raw holds height*(1+3*width) bytes, e.g.
        // 120*(1+480)=57720 for 160x120.
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), px.begin() + ptrdiff_t(size_t(y) * width * 3),
                   px.begin() + ptrdiff_t(size_t(y + 1) * width * 3));
    }
    // compress2 writes a zlib-wrapped stream, the form PNG expects across its IDAT chunks.
    bytes z(compressBound(uLong(raw.size())));
    uLongf zn = uLongf(z.size());
    compress2(z.data(), &zn, raw.data(), uLong(raw.size()), 6);
    z.resize(zn);
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Each chunk is a big-endian length, the four-letter type, the data and a CRC over the type
    // and data but not the length.
    auto chunk = [&](const char* type, const uint8_t* data, size_t n) {
        put_be32(out, uint32_t(n));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data, data + n);
        put_be32(out, uint32_t(crc32(0, out.data() + at, uInt(n + 4))));
    };
    bytes ihdr;
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr, uint32_t(height));
    // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace all 0, which
    // matches the 3-byte unfiltered rows above.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr.data(), ihdr.size());
    // The zlib stream is cut into consecutive IDAT chunks, e.g. 20000 bytes with idat_bytes 8192
    // give 8192, 8192 and 3616.
    for (size_t at = 0; at < z.size(); at += idat_bytes)
        chunk("IDAT", z.data() + at, std::min(idat_bytes, z.size() - at));
    chunk("IEND", nullptr, 0);
    return out;
}

bytes make_zip(uint32_t variant, int members, size_t member_bytes) {
    std::mt19937 rng(variant);
    std::vector<member_s> list;
    for (int i = 0; i < members; ++i) {
        member_s m;
        m.name = "member" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
        if (i % 2) {
            // Half-compressible binary: stored members carry it as it is.
            m.data.resize(member_bytes);
            // Every seventh byte is random, and the rest step up by one every 64 bytes, wrapping
            // at 256.
            for (size_t k = 0; k < member_bytes; ++k) m.data[k] = uint8_t(k % 7 == 0 ? rng() : k / 64);
        } else {
            const std::string text = words(rng, member_bytes);
            m.data.assign(text.begin(), text.end());
        }
        // With six members, indices 1 and 4 are stored and the rest deflated, so text and binary
        // members each appear both ways.
        m.deflate = i % 3 != 1;
        list.push_back(std::move(m));
    }
    return make_archive(list);
}

bytes make_docx(uint32_t variant, size_t text_bytes) {
    std::mt19937 rng(variant);
    auto text = [](const std::string& s) { return bytes(s.begin(), s.end()); };
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    while (body.size() < text_bytes) body += "<w:p><w:r><w:t>" + words(rng, 200) + "</w:t></w:r></w:p>";
    body += "</w:body></w:document>";
    // Embedded media are what makes real documents span many clusters.
    bytes media = make_png(variant + 1, 160, 100, 4096);
    // The media member is stored as it is while the XML parts are deflated, so one archive mixes
    // both methods.
    return make_archive({
        {"[Content_Types].xml",
         text("<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"),
         true},
        {"_rels/.rels", text("<?xml version=\"1.0\"?><Relationships/>"), true},
        {"word/document.xml", text(body), true},
        {"word/media/image1.png", media, false},
        {"docProps/core.xml", text("<?xml version=\"1.0\"?><cp:coreProperties/>"), true},
    });
}

}  // namespace split_test
