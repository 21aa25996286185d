// The carving engine over real files of every type: whole files found at their offsets,
// nothing else reported, truncated and unreadable data handled, bodies not rescanned.

#include <atomic>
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

struct hit {
    std::string type;
    uint64_t offset, length;
    bool damaged = false;
};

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

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
        for (const auto& h : hits) by_offset[h.offset] = h;
        for (const auto& f : image().files) {
            SCOPED_TRACE(f.name.toStdString());
            auto it = by_offset.find(f.offset);
            ASSERT_NE(it, by_offset.end()) << "not found";
            EXPECT_EQ(it->second.type, f.type.toStdString());
            EXPECT_EQ(it->second.length, f.size);
            EXPECT_EQ(bytes.mid(qsizetype(f.offset), qsizetype(it->second.length)), image().original(f));
            by_offset.erase(it);
        }
        for (const auto& [offset, h] : by_offset)
            ADD_FAILURE() << "junk hit: " << h.type << " at " << offset << ", " << h.length << " bytes";
    }
}

TEST_F(CarveImage, FileCutByTheDeviceEndIsKeptUpToTheEnd) {
    // One of each: the first half of the file, right at the end of the device.
    std::map<QString, const carve_test::placed_file*> first_of_type;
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
    const qsizetype second = damaged.indexOf("PK\x03\x04", 4);
    ASSERT_GT(second, 0);
    damaged.replace(second, 4, "XXXX");
    damaged.append(QByteArray(1 << 20, '\x33'));
    platform::MemoryDevice broken(damaged);
    for (const auto& h : scan(broken, carve::builtin_config())) EXPECT_NE(h.offset, 0u) << h.type;
}

TEST_F(CarveImage, FileLongerThanItsTypeAllowsIsRejected) {
    carve::config_s config = carve::builtin_config();
    for (auto& e : config.entries)
        if (e.type == "png") e.max_size = 64;  // smaller than any of the samples
    const QByteArray bytes = read_all(image().image);
    platform::MemoryDevice device(bytes);
    for (const auto& h : scan(device, config)) EXPECT_NE(h.type, "png") << "at " << h.offset;
}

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
    const uint64_t inside = (files[damaged].offset + 1024) & ~uint64_t(511);
    for (unsigned workers : {1u, 2u}) {
        platform::MemoryDevice device(bytes);
        device.add_bad_range(gap_from, gap_length);
        device.add_bad_range(inside, 512);
        std::map<uint64_t, uint64_t> bad;
        std::vector<hit> hits;
        testing::internal::CaptureStderr();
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
        EXPECT_EQ(reported(0, bytes.size()), gap_length + 512);
        std::map<uint64_t, hit> by_offset;
        for (const auto& h : hits) by_offset[h.offset] = h;
        for (size_t i = 0; i < files.size(); ++i) {
            if (i == damaged) continue;  // may or may not be recognised
            EXPECT_EQ(by_offset.count(files[i].offset), 1u) << files[i].name.toStdString();
        }
    }
}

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
        for (const auto& [name, original] : originals) match |= carved == original;
        if (match)
            ++whole;
        else
            junk.push_back(h.type + " at " + std::to_string(h.offset));
    }
    EXPECT_EQ(whole, image().files.size());
    EXPECT_TRUE(junk.empty()) << junk.size() << " junk hits, first: " << junk.front();
}

carve::config_s footer_config(const char* text) {
    std::string error;
    auto config = carve::parse_config(text, &error);
    EXPECT_TRUE(config) << error;
    return config ? *config : carve::config_s{};
}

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
            EXPECT_EQ(hits[0].length, 5004u);
            EXPECT_EQ(hits[1].type, "inner");
            EXPECT_EQ(hits[1].offset, 5120u);
            EXPECT_EQ(hits[1].length, 84u);
        }
    }
}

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
        carve::scan_device(device, config, &control, [&](const carve::hit_s&) {
            ++calls;
            control.stop = 3;
        });
        EXPECT_EQ(calls, 1);
    }
    {
        raw_scan_control_s control;
        control.paused = 1;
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

}  // namespace
