// The carving engine over real files of every type: whole files found at their offsets,
// nothing else reported, truncated and unreadable data handled, bodies not rescanned.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <map>
#include <thread>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "carve/config.h"
#include "carve/engine.h"
#include "carve/sample_image.h"
#include "fixtures/images.h"
#include "platform/device.h"

namespace {

// A copy of what the hit callback reports, kept so tests can compare after the scan has returned.
struct hit {
    std::string type;
    uint64_t offset, length;
    bool damaged = false;
};

// Runs scan_device and collects every hit in the order the callback delivers it. The tuning braces
// are block size then worker count, as the callers write them. The scan result is copied out only
// when asked for.
std::vector<hit> scan(platform::Device& device, const carve::config_s& config,
                      const carve::scan_tuning_s& tuning = {}, raw_scan_control_s* control = nullptr,
                      carve::scan_result_s* result = nullptr) {
    std::vector<hit> hits;
    auto r = carve::scan_device(device, config, control,
                                [&](const carve::hit_s& h) { hits.push_back({h.type, h.offset, h.length, h.damaged}); },
                                tuning);
    if (result) *result = r;
    return hits;
}

// Returns an empty array when the file cannot be opened, so later comparisons fail instead of the
// read throwing.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sample image is built once for the whole suite in a temporary directory. An empty optional
// means it could not be made, and then every test of the fixture is skipped. image_ is deleted
// before dir_, because destroying the QTemporaryDir removes the directory that holds the image's
// files.
class CarveImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        image_ = new std::optional<carve_test::sample_image>(carve_test::make_sample_image(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }
    void SetUp() override {
        if (!*image_) GTEST_SKIP() << "the sample image could not be made";
    }
    static const carve_test::sample_image& image() { return **image_; }
    static inline QTemporaryDir* dir_ = nullptr;
    static inline std::optional<carve_test::sample_image>* image_ = nullptr;
};

// For each pairing of block size and worker count, every placed file must be found at its offset
// with its type, exact length and exact bytes. Any hit left over counts as junk.
TEST_F(CarveImage, EveryFileIsFoundWholeAndNothingElse) {
    const QByteArray bytes = read_all(image().image);
    struct tuning_case {
        unsigned workers;
        size_t block;
    };
    // Small blocks put files across block edges and make skipped bodies span blocks.
    for (const tuning_case tc : {tuning_case{1, 16 << 20}, tuning_case{2, 64 << 10}, tuning_case{3, 8192},
                                 tuning_case{4, 512}}) {
        SCOPED_TRACE(testing::Message() << "workers " << tc.workers << ", block " << tc.block);
        platform::MemoryDevice device(bytes);
        auto hits = scan(device, carve::builtin_config(), {tc.block, tc.workers});
        std::map<uint64_t, hit> by_offset;
        // Hits at the same offset collapse into one entry here, so this checks where files start,
        // not how often they are reported.
        for (const auto& h : hits) by_offset[h.offset] = h;
        for (const auto& f : image().files) {
            SCOPED_TRACE(f.name.toStdString());
            auto it = by_offset.find(f.offset);
            ASSERT_NE(it, by_offset.end()) << "not found";
            EXPECT_EQ(it->second.type, f.type.toStdString());
            EXPECT_EQ(it->second.length, f.size);
            // The device bytes under the hit are compared with the generator's original, so a
            // right length over wrong bytes is caught too.
            EXPECT_EQ(bytes.mid(qsizetype(f.offset), qsizetype(it->second.length)), image().original(f));
            // Matched entries are erased so that only unmatched hits remain for the junk loop.
            by_offset.erase(it);
        }
        for (const auto& [offset, h] : by_offset)
            ADD_FAILURE() << "junk hit: " << h.type << " at " << offset << ", " << h.length << " bytes";
    }
}

// Each type's first sample is halved and placed after 4096 bytes of filler. Exactly one hit must
// start at 4096 and run to the device end; a 10000-byte original, for example, gives a 5000-byte
// hit.
TEST_F(CarveImage, FileCutByTheDeviceEndIsKeptUpToTheEnd) {
    // One of each: the first half of the file, right at the end of the device.
    std::map<QString, const carve_test::placed_file*> first_of_type;
    // emplace leaves an existing key alone, so the first file of each type is the one kept.
    for (const auto& f : image().files) first_of_type.emplace(f.type, &f);
    for (const char* type : {"jpg", "png", "gif", "pdf", "zip", "docx", "sqlite", "gz", "mp4", "bmp", "doc",
                             "tif", "psd", "webp", "wav", "mkv", "mp3", "flac", "ogg", "rtf", "bz2", "xz",
                             "7z", "rar", "exe", "elf", "html", "eml", "ps", "tar"}) {
        SCOPED_TRACE(type);
        auto it = first_of_type.find(QLatin1String(type));
        ASSERT_NE(it, first_of_type.end());
        const QByteArray original = image().original(*it->second);
        QByteArray bytes(4096, '\x5A');
        bytes += original.left(original.size() / 2);
        platform::MemoryDevice device(bytes);
        auto hits = scan(device, carve::builtin_config());
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].offset, 4096u);
        EXPECT_EQ(hits[0].length, uint64_t(original.size() / 2));
    }
}

TEST_F(CarveImage, FilesInsideATruncatedFileAndAfterADamagedOneAreStillFound) {
    const carve_test::placed_file *zip = nullptr, *png = nullptr, *pdf = nullptr;
    for (const auto& f : image().files) {
        if (f.type == QLatin1String("zip") && !zip) zip = &f;
        if (f.type == QLatin1String("png") && !png) png = &f;
        if (f.type == QLatin1String("pdf") && !pdf) pdf = &f;
    }
    ASSERT_TRUE(zip && png && pdf);
    const QByteArray zip_bytes = image().original(*zip), png_bytes = image().original(*png);
    // A document whose end marker is gone is kept up to the device end; that end was
    // searched for through bytes it does not describe, so the picture among them is found.
    QByteArray bytes = image().original(*pdf).left(600);
    // The truncated document is padded to exactly 4096 bytes, so the picture starts at a known
    // offset and the document's hit covers the whole device.
    bytes.append(QByteArray(4096 - bytes.size(), '\x33'));
    bytes.append(png_bytes);
    platform::MemoryDevice device(bytes);
    auto hits = scan(device, carve::builtin_config());
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].type, "pdf");
    EXPECT_EQ(hits[0].length, uint64_t(bytes.size()));
    EXPECT_EQ(hits[1].offset, 4096u);
    EXPECT_EQ(hits[1].length, uint64_t(png_bytes.size()));

    // An archive whose second member was overwritten is not an archive any more.
    QByteArray damaged = zip_bytes;
    // The search starts at 4 to skip the signature at offset 0 and find the second member's
    // header.
    const qsizetype second = damaged.indexOf("PK\x03\x04", 4);
    ASSERT_GT(second, 0);
    damaged.replace(second, 4, "XXXX");
    damaged.append(QByteArray(1 << 20, '\x33'));
    platform::MemoryDevice broken(damaged);
    // Hits may still appear later, for example in the 1 MiB of filler, but none may start at 0
    // where the damaged archive begins.
    for (const auto& h : scan(broken, carve::builtin_config())) EXPECT_NE(h.offset, 0u) << h.type;
}

// With the png maximum cut to 64 bytes, no png hit may appear anywhere. A file over its limit is
// therefore dropped, not cut to the limit.
TEST_F(CarveImage, FileLongerThanItsTypeAllowsIsRejected) {
    carve::config_s config = carve::builtin_config();
    for (auto& e : config.entries)
        if (e.type == "png") e.max_size = 64;  // smaller than any of the samples
    const QByteArray bytes = read_all(image().image);
    platform::MemoryDevice device(bytes);
    for (const auto& h : scan(device, config)) EXPECT_NE(h.type, "png") << "at " << h.offset;
}

// Two bad ranges are made. One runs from the first sector boundary after file 1 up to file 2. The
// other is one sector about 1 KiB into the first file from index 3 on that is at least 4096 bytes
// long. All files except the damaged one must still be found, and each bad byte must be reported
// exactly once.
TEST_F(CarveImage, UnreadableRegionsAreSkippedAndReported) {
    const QByteArray bytes = read_all(image().image);
    const auto& files = image().files;
    ASSERT_GE(files.size(), 4u);
    // One bad stretch in the filler between files 1 and 2, one inside a later file.
    const uint64_t gap_from = (files[1].offset + files[1].size + 511) / 512 * 512;
    const uint64_t gap_length = files[2].offset - gap_from;
    ASSERT_GT(gap_length, 0u);
    size_t damaged = 3;  // the first file after those two that spans a few sectors
    while (damaged < files.size() && files[damaged].size < 4096) ++damaged;
    ASSERT_LT(damaged, files.size());
    // Rounds down to a sector; an offset of 9000 plus 1024 gives 10000, which becomes 9728.
    const uint64_t inside = (files[damaged].offset + 1024) & ~uint64_t(511);
    for (unsigned workers : {1u, 2u}) {
        platform::MemoryDevice device(bytes);
        device.add_bad_range(gap_from, gap_length);
        device.add_bad_range(inside, 512);
        std::map<uint64_t, uint64_t> bad;
        std::vector<hit> hits;
        testing::internal::CaptureStderr();
        // The last argument receives unreadable ranges as offset and length. Lengths are summed
        // per offset, because one range can arrive in pieces.
        carve::scan_device(
            device, carve::builtin_config(), nullptr,
            [&](const carve::hit_s& h) { hits.push_back({h.type, h.offset, h.length, h.damaged}); },
            {64 << 10, workers}, [&](uint64_t offset, uint64_t length) { bad[offset] += length; });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library does not print";
        // Reported once each, in pieces where a block edge cuts them.
        auto reported = [&](uint64_t from, uint64_t length) {
            uint64_t sum = 0;
            for (const auto& [offset, n] : bad)
                if (offset >= from && offset < from + length) sum += n;
            return sum;
        };
        EXPECT_EQ(reported(gap_from, gap_length), gap_length);
        EXPECT_EQ(reported(inside, 512), 512u);
        // The total over the whole device equals the two ranges, so nothing else was reported and
        // nothing was reported twice.
        EXPECT_EQ(reported(0, bytes.size()), gap_length + 512);
        std::map<uint64_t, hit> by_offset;
        for (const auto& h : hits) by_offset[h.offset] = h;
        for (size_t i = 0; i < files.size(); ++i) {
            if (i == damaged) continue;  // may or may not be recognised
            EXPECT_EQ(by_offset.count(files[i].offset), 1u) << files[i].name.toStdString();
        }
    }
}

// Every sample is written to a 64 MiB FAT image and then deleted, and mkfs.fat -F 32 -s 1 (FAT32,
// one sector per cluster) is run over the image. Each carved hit must equal one of the originals
// byte for byte.
TEST_F(CarveImage, DeletedFilesOfAQuickFormattedCardAreFoundWhole) {
    // A memory card: files copied on, deleted, then the card quick-formatted. The data
    // clusters still hold the files; only the tables are new.
    fixtures::image_dir card;
    const QString fat = card.fat(QStringLiteral("card.img"), 64 << 20, 32, 1);
    if (fat.isEmpty()) GTEST_SKIP() << "no mkfs.fat";
    std::map<QString, QByteArray> originals;
    for (const auto& f : image().files) {
        const QString name = QStringLiteral("::/") + f.name.toUpper();
        ASSERT_TRUE(card.fat_put(fat, name, image().original(f))) << f.name.toStdString();
        // Only the values are used, so that each carved range can be tested against every
        // original.
        originals.emplace(f.type + u'/' + f.name, image().original(f));
    }
    for (const auto& f : image().files) ASSERT_TRUE(card.fat_delete(fat, QStringLiteral("::/") + f.name.toUpper()));
    ASSERT_TRUE(fixtures::run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-s"),
                                                            QStringLiteral("1"), fat}));
    const QByteArray bytes = read_all(fat);
    platform::MemoryDevice device(bytes);
    size_t whole = 0;
    std::vector<std::string> junk;
    auto hits = scan(device, carve::builtin_config());
    for (const auto& h : hits) {
        const QByteArray carved = bytes.mid(qsizetype(h.offset), qsizetype(h.length));
        bool match = false;
        // A carved range is whole if it equals any original; after the format no name links it to
        // its file.
        for (const auto& [name, original] : originals) match |= carved == original;
        if (match)
            ++whole;
        else
            junk.push_back(h.type + " at " + std::to_string(h.offset));
    }
    // whole counts matching hits, not distinct files.
    EXPECT_EQ(whole, image().files.size());
    // The message, including junk.front(), is evaluated only when the expectation fails, and then
    // junk is not empty.
    EXPECT_TRUE(junk.empty()) << junk.size() << " junk hits, first: " << junk.front();
}

// Parses a config from text. A parse error is recorded as a non-fatal failure and an empty config
// is returned, so the test continues.
carve::config_s footer_config(const char* text) {
    std::string error;
    auto config = carve::parse_config(text, &error);
    EXPECT_TRUE(config) << error;
    return config ? *config : carve::config_s{};
}

// The INNR at 512 lies inside the outer file and must not be reported. The one at 5120 lies after
// it and is reported. This has to hold for every worker count and block size, including blocks
// small enough that the outer file crosses block edges.
TEST(CarveEngine, HeadersInsideAFoundFileAreNotReported) {
    const auto config = footer_config(
        "outer 1M footer \"OUTR\" \"RTUO\"\n"
        "inner 1M footer \"INNR\" \"RNNI\"\n");
    QByteArray bytes(12288, '.');
    bytes.replace(0, 4, "OUTR");
    bytes.replace(512, 4, "INNR");  // inside outer: part of it
    bytes.replace(700, 4, "RNNI");
    bytes.replace(5000, 4, "RTUO");  // outer spans blocks when they are small
    bytes.replace(5120, 4, "INNR");  // after outer: a file of its own
    bytes.replace(5200, 4, "RNNI");
    for (unsigned workers : {1u, 2u, 4u}) {
        for (size_t block : {size_t(512), size_t(1024), size_t(1 << 20)}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, block " << block);
            platform::MemoryDevice device(bytes);
            auto hits = scan(device, config, {block, workers});
            ASSERT_EQ(hits.size(), 2u);
            EXPECT_EQ(hits[0].type, "outer");
            EXPECT_EQ(hits[0].offset, 0u);
            // The length runs through the footer: 5000 + 4 = 5004.
            EXPECT_EQ(hits[0].length, 5004u);
            EXPECT_EQ(hits[1].type, "inner");
            EXPECT_EQ(hits[1].offset, 5120u);
            // Again up to the footer's end: 5200 + 4 - 5120 = 84.
            EXPECT_EQ(hits[1].length, 84u);
        }
    }
}

// The first BLOB is reported at its 2K maximum, 2048 bytes. Unlike with the footer rule, the MARK
// file inside it at 512 is still reported. The BLOB at 2560 is clipped to the 3000-byte device,
// giving 440 bytes.
TEST(CarveEngine, SizeRuleKeepsLookingInsideAndStopsAtTheDeviceEnd) {
    const auto config = footer_config("blob 2K size \"BLOB\"\nmark 1K footer \"MARK\" \"KRAM\"\n");
    QByteArray bytes(3000, '.');
    bytes.replace(0, 4, "BLOB");
    bytes.replace(512, 4, "MARK");
    bytes.replace(600, 4, "KRAM");
    bytes.replace(2560, 4, "BLOB");
    platform::MemoryDevice device(bytes);
    auto hits = scan(device, config);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].length, 2048u);
    EXPECT_EQ(hits[1].type, "mark");
    EXPECT_EQ(hits[2].offset, 2560u);
    EXPECT_EQ(hits[2].length, 3000u - 2560u);
}

TEST(CarveEngine, StopAndPauseThroughTheControlBlock) {
    const auto config = footer_config("mark 1K footer \"MARK\" \"KRAM\"\n");
    QByteArray bytes(64 * 512, '.');
    for (int i = 0; i < 64; ++i) {
        bytes.replace(i * 512, 4, "MARK");
        bytes.replace(i * 512 + 10, 4, "KRAM");
    }
    {
        raw_scan_control_s control;
        // With stop already set before the scan starts, nothing is reported and the result says it
        // stopped.
        control.stop = 3;
        platform::MemoryDevice device(bytes);
        carve::scan_result_s result;
        EXPECT_TRUE(scan(device, config, {}, &control, &result).empty());
        EXPECT_TRUE(result.stopped);
    }
    {
        // Stop from inside the callback: nothing more is reported.
        raw_scan_control_s control;
        platform::MemoryDevice device(bytes);
        int calls = 0;
        // Exactly one call shows that a stop set inside the callback ends the reporting before the
        // next hit.
        carve::scan_device(device, config, &control, [&](const carve::hit_s&) {
            ++calls;
            control.stop = 3;
        });
        EXPECT_EQ(calls, 1);
    }
    {
        raw_scan_control_s control;
        control.paused = 1;
        // The scan starts paused; another thread clears the flag after 50 ms. All 64 marks must
        // then be reported, and progress must end at exactly 1.0.
        std::thread resume([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            control.paused = 0;
        });
        platform::MemoryDevice device(bytes);
        carve::scan_result_s result;
        EXPECT_EQ(scan(device, config, {}, &control, &result).size(), 64u);
        resume.join();
        EXPECT_FALSE(result.stopped);
        EXPECT_DOUBLE_EQ(control.progress.load(), 1.0);
    }
}

// A BMP header claims a size. A claim within the device is taken as is. A claim past the device
// end is clipped to the 64 KiB device. The two very large claims exceed the built-in maximum, and
// no hit is made.
TEST(CarveEngine, ClaimedSizesAreClippedAtTheDeviceEndAndRejectedBeyondTheMaximum) {
    struct size_case {
        uint32_t claimed;
        uint64_t expected;  // 0: no hit
    };
    const uint32_t device_size = 64 * 1024;
    for (const size_case c : {size_case{1000, 1000}, size_case{100000, device_size},
                              size_case{0x7FFFFFFF, 0}, size_case{0xFFFFFFFF, 0}}) {
        SCOPED_TRACE(c.claimed);
        QByteArray bytes(device_size, '\0');
        // A 4x4 24-bit BMP header claiming `claimed` bytes.
        auto put32 = [&](int at, uint32_t v) {
            // Stores v little-endian, lowest byte first.
            for (int i = 0; i < 4; ++i) bytes[at + i] = char(v >> (8 * i));
        };
        bytes[0] = 'B';
        bytes[1] = 'M';
        put32(2, c.claimed);
        put32(10, 54);
        put32(14, 40);
        put32(18, 4);
        put32(22, 4);
        bytes[26] = 1;
        bytes[28] = 24;
        platform::MemoryDevice device(bytes);
        auto hits = scan(device, carve::builtin_config());
        if (c.expected == 0) {
            EXPECT_TRUE(hits.empty());
        } else {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].length, c.expected);
        }
    }
}

// --- files whose data was not stored in one piece -------------------------------------

QByteArray le32_bytes(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

// Builds a chunk as its id, little-endian size and data. Data of odd length gets one pad byte that
// the size does not count, so 901 bytes of data give a 910-byte chunk.
QByteArray riff_chunk(const char* id, const QByteArray& data) {
    QByteArray c = QByteArray(id, 4) + le32_bytes(uint32_t(data.size())) + data;
    if (data.size() & 1) c.append('\0');
    return c;
}

// Deterministic bytes from a linear congruential sequence: each seed always gives the same data,
// and different seeds give different data. Each byte is taken from bits 23 and up of the state.
QByteArray noise(size_t n, uint32_t state) {
    QByteArray b(qsizetype(n), '\0');
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        b[qsizetype(i)] = char(state >> 23);
    }
    return b;
}

// An AVI whose movie list holds `frames` chunks of about 1 KiB.
QByteArray make_avi(int frames) {
    const QByteArray hdrl = QByteArray("hdrl") + riff_chunk("avih", QByteArray(56, '\0'));
    QByteArray movi("movi");
    for (int i = 0; i < frames; ++i) movi += riff_chunk(i % 3 ? "00dc" : "01wb", noise(900 + size_t(i % 7) * 31, uint32_t(i + 1)));
    QByteArray body = QByteArray("AVI ") + riff_chunk("LIST", hdrl) + riff_chunk("LIST", movi) +
                      riff_chunk("idx1", QByteArray(64, '\0'));
    // The RIFF size field counts the body, that is, everything after the field itself.
    return QByteArray("RIFF") + le32_bytes(uint32_t(body.size())) + body;
}

// The size is one 0x01 byte followed by the length in seven big-endian bytes; 700 bytes of data
// end the size field with 0x02 0xBC.
QByteArray ebml_element(const QByteArray& id, const QByteArray& data) {
    QByteArray size(8, '\0');
    size[0] = 0x01;  // eight-byte size
    for (int i = 0; i < 7; ++i) size[7 - i] = char(uint64_t(data.size()) >> (8 * i));
    return id + size + data;
}

// A Matroska file with `clusters` clusters of a few blocks each.
QByteArray make_mkv(int clusters) {
    const QByteArray header = ebml_element(QByteArray("\x1A\x45\xDF\xA3", 4),
                                           ebml_element(QByteArray("\x42\x82", 2), "matroska"));
    QByteArray body = ebml_element(QByteArray("\x15\x49\xA9\x66", 4), ebml_element(QByteArray("\x2A\xD7\xB1", 3), "\x0F"));
    for (int c = 0; c < clusters; ++c) {
        QByteArray cluster = ebml_element(QByteArray("\xE7", 1), QByteArray(1, char(c)));
        for (int b = 0; b < 3; ++b) cluster += ebml_element(QByteArray("\xA3", 1), noise(700, uint32_t(c * 10 + b + 1)));
        body += ebml_element(QByteArray("\x1F\x43\xB6\x75", 4), cluster);
    }
    return header + ebml_element(QByteArray("\x18\x53\x80\x67", 4), body);
}

// Pads to a multiple of 512; the outer % 512 adds nothing when the size is already aligned, and
// 1000 bytes gain 24.
QByteArray sector_padded(QByteArray bytes) {
    bytes.append(QByteArray((512 - bytes.size() % 512) % 512, '\0'));
    return bytes;
}

// Each file is split at a sector boundary near its middle, with a JPEG and a PDF placed between
// the halves. Both inner files must be found whole. If the split file is reported at all, the hit
// must be marked damaged and must not extend past the first part.
TEST_F(CarveImage, FilesLyingInsideAClaimedLengthAreFound) {
    const carve_test::placed_file *jpg = nullptr, *pdf = nullptr, *zip = nullptr;
    for (const auto& f : image().files) {
        if (f.type == QLatin1String("jpg") && !jpg) jpg = &f;
        if (f.type == QLatin1String("pdf") && !pdf) pdf = &f;
        if (f.type == QLatin1String("zip") && !zip) zip = &f;
    }
    ASSERT_TRUE(jpg && pdf && zip);
    struct split_case {
        const char* type;
        QByteArray file;
    };
    for (const split_case& c : {split_case{"avi", make_avi(40)}, split_case{"mkv", make_mkv(12)},
                                split_case{"zip", image().original(*zip)}}) {
        SCOPED_TRACE(c.type);
        // The file system stored the first part, then other files, then the rest: the
        // header claims a length that spans the others.
        const qsizetype cut = c.file.size() / 2 / 512 * 512;
        ASSERT_GT(cut, 0);
        QByteArray bytes = c.file.left(cut);
        const uint64_t jpg_at = uint64_t(bytes.size());
        bytes += sector_padded(image().original(*jpg));
        const uint64_t pdf_at = uint64_t(bytes.size());
        bytes += sector_padded(image().original(*pdf));
        bytes += c.file.mid(cut);
        // The zeros keep the second half from ending exactly at the device end.
        bytes += QByteArray(4096, '\0');
        for (unsigned workers : {1u, 2u}) {
            platform::MemoryDevice device(bytes);
            auto hits = scan(device, carve::builtin_config(), {64 << 10, workers});
            std::map<uint64_t, hit> by_offset;
            for (const auto& h : hits) by_offset[h.offset] = h;
            ASSERT_EQ(by_offset.count(jpg_at), 1u);
            EXPECT_EQ(by_offset[jpg_at].length, uint64_t(image().original(*jpg).size()));
            ASSERT_EQ(by_offset.count(pdf_at), 1u);
            EXPECT_EQ(by_offset[pdf_at].length, uint64_t(image().original(*pdf).size()));
            if (by_offset.count(0)) {
                // Listed up to where its structure holds, and marked damaged.
                EXPECT_TRUE(by_offset[0].damaged);
                EXPECT_LE(by_offset[0].length, uint64_t(cut));
                EXPECT_GT(by_offset[0].length, 0u);
            }
        }
        if (std::string(c.type) != "zip") {
            // Whole, the same file is found whole and not damaged.
            platform::MemoryDevice whole(c.file + QByteArray(4096, '\0'));
            auto hits = scan(whole, carve::builtin_config());
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0].type, c.type);
            EXPECT_EQ(hits[0].length, uint64_t(c.file.size()));
            EXPECT_FALSE(hits[0].damaged);
        }
    }
}

// --- plain text ----------------------------------------------------------------------------

QByteArray utf16(const QString& text, bool big) {
    QByteArray out = big ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out.append(big ? hi : lo);
        out.append(big ? lo : hi);
    }
    return out;
}

// The text cases are placed on sector boundaries after 4096 bytes of noise, separated by 512 to
// 1536 bytes of noise, with a padded PNG after each odd-numbered case. Each text must be found at
// its start with its type and unpadded length, and every other hit must be a PNG.
TEST_F(CarveImage, TextBetweenBinaryFilesIsFoundAndNamedByItsContent) {
    const carve_test::placed_file* png = nullptr;
    for (const auto& f : image().files)
        if (f.type == QLatin1String("png") && !png) png = &f;
    ASSERT_TRUE(png);
    QString long_note;
    for (int i = 0; i < 300; ++i) long_note += QStringLiteral("Line %1 of the notes about the garden.\n").arg(i);
    // A sector boundary right before "[" after a word: inside a log line, not a new file.
    QByteArray bracket_log = "2024-05-01 10:00:00 host ";
    // The prefix is 25 bytes and gets 483 x's, so "sshd" ends at 508 + 4 = 512 and the "[" opens
    // the second sector.
    bracket_log += QByteArray(512 - bracket_log.size() - 4, 'x') + "sshd[1133]: Accepted publickey\n";
    for (int i = 1; i < 6; ++i) bracket_log += "2024-05-01 10:00:0" + QByteArray::number(i) + " host sshd[1134]: closed\n";
    struct text_case {
        const char* type;
        QByteArray bytes;
    };
    const std::vector<text_case> cases = {
        {"txt", "Shopping list for the weekend:\n- bread\n- apples\n- coffee beans\n- milk\n"},
        {"txt", QString::fromUtf8("Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e, na\u00efve fa\u00e7ade \u2013 \u20ac 12.50\n"
                                  "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\n")
                    .toUtf8()},
        {"txt", long_note.toUtf8()},
        {"csv", "name,age,city\nAlice,30,Paris\nBob,25,\"Rome, Italy\"\nCarol,41,Oslo\n"},
        {"json", "{\n  \"name\": \"Kestrel\",\n  \"wings\": 2,\n  \"seen\": [\"2024-05-01\", \"2024-06-12\"]\n}\n"},
        {"log", "2024-05-01 10:00:01 INFO service started\n2024-05-01 10:00:02 WARN disk almost full\n"
                "2024-05-01 10:00:05 INFO backup done\n"},
        {"log", bracket_log},
        {"srt", "1\n00:00:01,000 --> 00:00:04,000\nHello there.\n\n2\n00:00:05,000 --> 00:00:07,500\nGoodbye.\n"},
        {"xml", "<notes>\n  <note id=\"1\">Water the plants</note>\n  <note id=\"2\">Call the bank</note>\n</notes>\n"},
        {"eml", "From: ann@example.org\nTo: bob@example.org\nSubject: lunch\n\nSee you at noon by the old bridge.\n"},
        {"txt", utf16(QString::fromUtf8("Notes in UTF-16: gr\u00fc\u00dfe aus K\u00f6ln, \u4f60\u597d.\r\n"), false)},
        {"txt", utf16(QStringLiteral("Big-endian UTF-16 notes about the trip to the coast.\r\n"), true)},
    };
    QByteArray bytes = noise(4096, 99);
    std::vector<uint64_t> at;
    for (size_t i = 0; i < cases.size(); ++i) {
        at.push_back(uint64_t(bytes.size()));
        bytes += sector_padded(cases[i].bytes);
        // The noise grows with i % 3: 512, 1024, then 1536 bytes.
        bytes += noise(512 * (1 + i % 3), uint32_t(i + 7));
        if (i % 2) bytes += sector_padded(image().original(*png));
    }
    for (unsigned workers : {1u, 2u}) {
        platform::MemoryDevice device(bytes);
        auto hits = scan(device, carve::builtin_config(), {64 << 10, workers});
        std::map<uint64_t, hit> by_offset;
        for (const auto& h : hits) {
            by_offset[h.offset] = h;
            EXPECT_TRUE(h.type == "png" || std::find(at.begin(), at.end(), h.offset) != at.end())
                << "junk " << h.type << " at " << h.offset << ", " << h.length << " bytes";
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(by_offset.count(at[i]), 1u);
            EXPECT_EQ(by_offset[at[i]].type, cases[i].type);
            // The expected length is the unpadded text, so the zero padding up to the sector edge
            // is not part of the hit.
            EXPECT_EQ(by_offset[at[i]].length, uint64_t(cases[i].bytes.size()));
        }
    }
    // Off, nothing but the pictures and the message (it has a signature of its own).
    carve::config_s config = carve::builtin_config();
    // With plain text off, only types that have their own signatures may be reported.
    config.plain_text = false;
    platform::MemoryDevice device(bytes);
    for (const auto& h : scan(device, config)) EXPECT_TRUE(h.type == "png" || h.type == "eml") << h.type;
}

// None of these runs may give a hit at the sector where it starts. Each device is padded with
// zeros to 4096 bytes.
TEST(PlainText, RunsThatAreNotFilesAreDropped) {
    struct drop_case {
        const char* what;
        QByteArray before;  // the bytes before the run's sector
        QByteArray run;
    };
    const QByteArray words = "the quick brown fox jumps over the lazy dog and keeps running on\n";
    const std::vector<drop_case> cases = {
        {"shorter than the minimum", QByteArray(512, '\0'), "short note\n"},
        {"padding of one byte", QByteArray(512, '\0'), QByteArray(400, ' ')},
        {"symbols, not words", QByteArray(512, '\0'), QByteArray("#$%&*+-/<=>?@[]^_`{|}~!").repeated(5)},
        // The text from 512 on is one file; no second one starts at 1024.
        {"text that goes on from the sector before", QByteArray(512, '\0') + words.repeated(8).left(512),
         words.repeated(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = c.before + c.run;
        bytes.append(QByteArray(4096 - bytes.size(), '\0'));
        platform::MemoryDevice device(bytes);
        for (const auto& h : scan(device, carve::builtin_config()))
            EXPECT_NE(h.offset, uint64_t(c.before.size())) << h.type;
    }
}

// --- motion photos -------------------------------------------------------------------------

QByteArray fixture_file(const char* name) {
    return read_all(QStringLiteral(KF_SOURCE_DIR "/tests/fixtures/carve/") + QLatin1String(name));
}

// The JPEG with an APP1 XMP segment right after its SOI.
QByteArray with_xmp(const QByteArray& jpeg, const QByteArray& xmp) {
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((payload.size() + 2) >> 8));
    segment.append(char((payload.size() + 2) & 0xFF));
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// Three ways of pointing at a video after the image must each make the jpg hit cover the image and
// the video, undamaged, with no hit of its own for the video. When the XMP claims a video that
// does not follow, the hit is the image alone, marked damaged.
TEST(MotionPhoto, TheVideoAfterTheImageIsPartOfTheFile) {
    const QByteArray jpeg = fixture_file("photo.jpg"), video = fixture_file("motion.mp4");
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(video.isEmpty());
    const QByteArray length = QByteArray::number(video.size());
    QByteArray sef = QByteArray("SEFH") + le32_bytes(107) + le32_bytes(1) +
                     QByteArray("\0\0\x30\x0A", 4) + le32_bytes(uint32_t(video.size() + 16 + 8)) +
                     le32_bytes(uint32_t(video.size() + 16));
    sef += le32_bytes(uint32_t(sef.size())) + QByteArray("SEFT");
    struct photo_case {
        const char* what;
        QByteArray file;
        bool damaged;
    };
    const std::vector<photo_case> cases = {
        {"MicroVideo offset", with_xmp(jpeg, "<x:xmpmeta><rdf:Description GCamera:MicroVideo=\"1\" "
                                             "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
                                                 length + "\"/></x:xmpmeta>") + video, false},
        {"MotionPhoto directory",
         with_xmp(jpeg, "<x:xmpmeta><rdf:Description GCamera:MotionPhoto=\"1\"><Container:Directory><rdf:Seq>"
                        "<rdf:li><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" Item:Length=\"0\" "
                        "Item:Padding=\"0\"/></rdf:li><rdf:li><Container:Item Item:Mime=\"video/mp4\" "
                        "Item:Semantic=\"MotionPhoto\" Item:Length=\"" + length + "\"/></rdf:li>"
                        "</rdf:Seq></Container:Directory></rdf:Description></x:xmpmeta>") + video, false},
        {"Samsung trailer", jpeg + QByteArray("\0\0\x30\x0A", 4) + le32_bytes(16) + "MotionPhoto_Data" + video + sef,
         false},
        // The file system put the video elsewhere: the image is all there is here.
        {"video not after the image", with_xmp(jpeg, "<x:xmpmeta GCamera:MicroVideoOffset=\"" + length + "\"/>"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The photo starts at 1024 after noise, and 8192 bytes of noise follow a sector boundary
        // after it.
        QByteArray bytes = noise(1024, 5) + c.file;
        bytes = sector_padded(bytes) + noise(8192, 6);
        platform::MemoryDevice device(bytes);
        auto hits = scan(device, carve::builtin_config());
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0].type, "jpg");
        EXPECT_EQ(hits[0].offset, 1024u);
        EXPECT_EQ(hits[0].damaged, c.damaged);
        EXPECT_EQ(hits[0].length, uint64_t(c.file.size()));
        EXPECT_EQ(hits.size(), 1u) << "the video is not listed on its own";
    }
    // Without XMP or trailer, the image alone.
    platform::MemoryDevice plain(noise(1024, 5) + jpeg + video + noise(8192, 6));
    auto hits = scan(plain, carve::builtin_config());
    ASSERT_GE(hits.size(), 1u);
    // Only the first hit is checked here; its length is the image alone.
    EXPECT_EQ(hits[0].length, uint64_t(jpeg.size()));
}

// --- hits, stop ----------------------------------------------------------------------------

TEST(CarveEngine, EachHitIsReportedOnce) {
    const auto config = footer_config("fw 1M size \"FWIMGTEST\"\n");
    QByteArray bytes((8 << 20) + 512, '\0');
    bytes.replace(6 << 20, 9, "FWIMGTEST");
    for (unsigned workers : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(workers);
        platform::MemoryDevice device(bytes);
        auto hits = scan(device, config, {4 << 20, workers});
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].offset, uint64_t(6) << 20);
    }
}

// Stops the scan the first time it reads outside the block it holds: a check that
// follows a file past the block does that in the middle of the block.
class StoppingDevice final : public platform::Device {
public:
    // Serves reads from memory. Once the read count reaches arm_after_, it sets stop on the shared
    // control block.
    StoppingDevice(QByteArray bytes, raw_scan_control_s* control, uint64_t arm_after)
        : Device(QStringLiteral("stopping")), bytes_(std::move(bytes)), control_(control), arm_after_(arm_after) {}
    uint64_t size() const override { return uint64_t(bytes_.size()); }
    uint32_t sector_size() const override { return 512; }
    bool fired() const { return fired_; }

protected:
    // The counter is tested before it is incremented, so with arm_after_ 5 the sixth read fires,
    // and it fires only once.
    platform::io_error do_read(uint64_t offset, void* buffer, size_t length) override {
        std::memcpy(buffer, bytes_.constData() + offset, length);
        if (reads_++ >= arm_after_ && !fired_) {
            control_->stop = 3;
            fired_ = true;
        }
        return {};
    }

private:
    QByteArray bytes_;
    raw_scan_control_s* control_;
    uint64_t arm_after_;
    uint64_t reads_ = 0;
    bool fired_ = false;
};

// With one worker, block 0 takes five reads, so the next read comes from the note check as it
// follows its file towards the footer at 6 MiB. The scan stops there. The mark at 512 KiB and the
// note at 1.5 MiB are kept, the mark at 3 MiB is not, and the scanned count lies strictly between
// 1.5 MiB and 3 MiB.
TEST(CarveEngine, StopInsideABlockKeepsItsHitsAndSaysHowFarItGot) {
    // One 4 MiB block read in four pieces; a marker file at 1.5 MiB whose footer lies
    // beyond the block makes the check read on while the block is being scanned.
    const auto config = footer_config("note 8M footer \"NOTEHEAD\" \"NOTEFOOT\"\nmark 1K footer \"MARKHEAD\" \"MARKFOOT\"\n");
    QByteArray bytes(8 << 20, '\0');
    bytes.replace(512 << 10, 8, "MARKHEAD");
    bytes.replace((512 << 10) + 100, 8, "MARKFOOT");
    bytes.replace(3 << 19, 8, "NOTEHEAD");
    bytes.replace((6 << 20) + 7, 8, "NOTEFOOT");
    bytes.replace(3 << 20, 8, "MARKHEAD");
    bytes.replace((3 << 20) + 100, 8, "MARKFOOT");
    raw_scan_control_s control;
    StoppingDevice device(bytes, &control, 5);  // block 0 takes five reads
    carve::scan_result_s result;
    auto hits = scan(device, config, {4 << 20, 1}, &control, &result);
    ASSERT_TRUE(device.fired());
    EXPECT_TRUE(result.stopped);
    // The pieces up to and including the one that was being scanned are kept.
    EXPECT_GT(result.scanned_bytes, uint64_t(3) << 19);
    EXPECT_LT(result.scanned_bytes, uint64_t(3) << 20);
    // Progress is exactly the scanned share of the device, not the end of the block.
    EXPECT_DOUBLE_EQ(control.progress.load(), double(result.scanned_bytes) / double(bytes.size()));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].offset, uint64_t(512) << 10);
    EXPECT_EQ(hits[1].type, "note");
    EXPECT_EQ(hits[1].offset, uint64_t(3) << 19);
}

}  // namespace
