// Split files through the whole RAW scan: rebuilt and partial hits carry their pieces,
// extraction writes exactly those bytes, and the scan file keeps them for a later load.

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

#include "scan/raw_recovery.h"
#include "scan/raw_scan_file.h"
#include "split_files.h"

namespace {

using split_test::bytes;
// Every piece is padded to a multiple of this size, so each piece and each gap starts on a cluster
// boundary.
constexpr uint64_t kCluster = 4096;

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray as_qbytes(const bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

// One file placed in the disk image, with the result the scan must give for it.
struct placed_s {
    const char* what;
    bytes file;
    uint64_t start = 0;
    const char* state;  // contiguous, rebuilt or partial
    const char* type;
    bool whole_bytes = false;  // partial, yet every byte is there (an image joined by fit)
    // Partial: the bytes before the break that extraction must give (0: a prefix of the
    // file, whatever its length). Coded image data may be kept a little past the break.
    uint64_t before_break = 0;
};

class SplitScan : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(11);
        QByteArray disk;
        // Zero-fills to the next cluster boundary; at size 5000 it appends 3192 bytes, and at an
        // exact multiple the outer % makes it append none.
        auto pad = [&] { disk.append(QByteArray(qsizetype((kCluster - disk.size() % kCluster) % kCluster), '\0')); };
        // The generator has a fixed seed, so the image and every gap in it are the same on each
        // run.
        auto random = [&](int clusters) {
            for (uint64_t i = 0; i < clusters * kCluster; ++i) disk.append(char(rng()));
        };
        auto zeros = [&](int clusters) { disk.append(QByteArray(qsizetype(clusters * kCluster), '\0')); };
        auto text = [&](int clusters) {
            static const char line[] = "Minutes of the meeting, item 4: the budget stays as it was. ";
            for (uint64_t i = 0; i < clusters * kCluster; ++i) disk.append(line[i % (sizeof line - 1)]);
        };
        // Appends bytes from to to of the file and records the start only for the piece holding
        // byte 0, so a file whose tail is written first starts where its head lands.
        auto piece = [&](placed_s& f, uint64_t from, uint64_t to) {
            if (from == 0) f.start = uint64_t(disk.size());
            disk.append(as_qbytes(bytes(f.file.begin() + ptrdiff_t(from), f.file.begin() + ptrdiff_t(to))));
            pad();
        };
        files_ = {{"contiguous jpeg", split_test::make_jpeg(1, 320, 240), 0, "contiguous", "jpg"},
                  {"jpeg with a gap", split_test::make_jpeg(2, 480, 360), 0, "partial", "jpg", true},
                  {"png reversed", split_test::make_png(3, 160, 120), 0, "rebuilt", "png"},
                  {"docx reversed", split_test::make_docx(4, 60000), 0, "rebuilt", "docx"},
                  {"zip with a gap", split_test::make_zip(5, 6, 24000), 0, "rebuilt", "zip"},
                  {"jpeg without its end", split_test::make_jpeg(6, 480, 360), 0, "partial", "jpg"},
                  // Gaps the JPEG walk passes through: only its look at the coded data
                  // sends these files to validation.
                  {"jpeg with a gap of zeros", split_test::make_jpeg(7, 400, 300), 0, "partial", "jpg", false, 5 * kCluster},
                  {"jpeg with a gap of text", split_test::make_jpeg(8, 560, 420), 0, "partial", "jpg", false, 5 * kCluster}};
        // Most files are split at 5 clusters, 20480 bytes; the docx is split at 2 clusters.
        const uint64_t cut = 5 * kCluster;
        random(2);
        piece(files_[0], 0, files_[0].file.size());
        random(1);
        piece(files_[1], 0, cut);
        random(3);
        piece(files_[1], cut, files_[1].file.size());
        random(1);
        // The png's tail is written before its head, so the scanner must find the pieces in
        // reverse order to rebuild it.
        piece(files_[2], cut, files_[2].file.size());
        random(2);
        piece(files_[2], 0, cut);
        random(1);
        piece(files_[3], 2 * kCluster, files_[3].file.size());
        random(4);
        piece(files_[3], 0, 2 * kCluster);
        random(1);
        piece(files_[4], 0, cut);
        random(6);
        piece(files_[4], cut, files_[4].file.size());
        random(2);
        piece(files_[6], 0, cut);
        // Zeros and text fill these gaps instead of random bytes.
        zeros(2);
        piece(files_[6], cut, files_[6].file.size());
        random(2);
        piece(files_[7], 0, cut);
        text(2);
        piece(files_[7], cut, files_[7].file.size());
        random(2);
        // Only the head of this jpeg is written; its tail never appears in the image.
        piece(files_[5], 0, cut);
        // Thirty clusters of random bytes end the image after the last head.
        random(30);
        image_ = dir_.filePath(QStringLiteral("split.img"));
        QFile out(image_);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(disk), disk.size());
    }

    void scan(raw_recovery_c& scanner) {
        volume_item_s v;
        v.device_name = image_;
        v.volume_name = image_ + u'/';
        scanner.set_volume(v);
        scanner.set_cluster_size(kCluster);
        scanner.start();
        // Allows the scan up to 120000 in one wait and fails the test if it has not ended.
        ASSERT_TRUE(scanner.wait(120000));
    }

    // Checks every placed file against the scanner's hits and extractions.
    void check(raw_recovery_c& scanner, const QString& tag) {
        for (const placed_s& f : files_) {
            SCOPED_TRACE(std::string(f.what) + " " + tag.toStdString());
            const auto& hits = scanner.hits();
            // Hits are matched to placed files by offset, which must equal the file's first byte
            // in the image.
            const auto it = std::find_if(hits.begin(), hits.end(), [&](const raw_hit_s& h) { return h.offset == f.start; });
            ASSERT_NE(it, hits.end());
            EXPECT_EQ(raw_hit_type(*it), QLatin1String(f.type));
            const scan::raw_split_s* split = scanner.split_of(it->index);
            // A hit with no split record counts as contiguous; otherwise its partial flag decides
            // between partial and rebuilt.
            const std::string state = !split ? "contiguous" : split->partial ? "partial" : "rebuilt";
            std::string pieces;
            if (split)
                for (const carve::piece_s& p : split->pieces)
                    pieces += " " + std::to_string(p.offset) + "+" + std::to_string(p.length);
            EXPECT_EQ(state, f.state) << "start " << f.start << " pieces" << pieces;
            SCOPED_TRACE("start " + std::to_string(f.start) + " pieces" + pieces);
            const QString target = dir_.filePath(QStringLiteral("%1-%2").arg(tag).arg(it->index));
            // extract takes the hit's position in the list, not its index field, and returns 0 on
            // success.
            ASSERT_EQ(scanner.extract(int64_t(it - hits.begin()), target), 0);
            const QByteArray got = read_all(target);
            EXPECT_EQ(uint64_t(got.size()), it->size);
            // A partial file with a known break must start with that many bytes of the original;
            // another partial one without all its bytes must be a non-empty proper prefix; all
            // others must match the original exactly.
            if (std::string(f.state) == "partial" && f.before_break) {
                EXPECT_TRUE(got.startsWith(as_qbytes(f.file).left(qsizetype(f.before_break))));
            } else if (std::string(f.state) == "partial" && !f.whole_bytes) {
                EXPECT_GT(got.size(), 0);
                EXPECT_LT(uint64_t(got.size()), f.file.size());
                EXPECT_TRUE(as_qbytes(f.file).startsWith(got));
            } else {
                EXPECT_TRUE(got == as_qbytes(f.file));
            }
        }
    }

    QTemporaryDir dir_;
    QString image_;
    std::vector<placed_s> files_;
};

TEST_F(SplitScan, SplitFilesAreRebuiltListedSavedAndExtracted) {
    raw_recovery_c scanner;
    scan(scanner);
    check(scanner, QStringLiteral("scan"));
    const QString sav = dir_.filePath(QStringLiteral("split.sav"));
    // The scan file written here is read into a new scanner, which returns the image path and is
    // given only the volume name before the same checks run.
    ASSERT_EQ(scanner.write_scan_file(sav.toLocal8Bit().constData()), 0);
    raw_recovery_c loaded;
    ASSERT_EQ(loaded.read_scan_file(sav.toLocal8Bit().constData()), image_);
    volume_item_s v;
    v.volume_name = image_ + u'/';
    loaded.set_volume(v);
    // The split records must survive the save and load in the same number.
    EXPECT_EQ(loaded.splits().size(), scanner.splits().size());
    check(loaded, QStringLiteral("loaded"));
}

}  // namespace
