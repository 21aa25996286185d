// The RAW scanner over a real image, its extraction, and the RAW scan file.

#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "carve/sample_image.h"
#include "fixtures/images.h"
#include "scan/raw_recovery.h"
#include "scan/raw_scan_file.h"

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens and every byte is written.
bool write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// device_name and path are the image path, and volume_name is the same path with a trailing '/'.
// This is the form find_scanned_volume matches, once the trailing separator is removed.
volume_item_s image_volume(const QString& image) {
    volume_item_s v;
    v.device_name = image;
    v.volume_name = image + u'/';
    v.path = image;
    return v;
}

// A scan file made by hand: `path` in the header, then the records.
QByteArray scan_file_bytes(const QByteArray& path, const std::vector<raw_hit_s>& hits) {
    // The path is copied into a zero-filled 256-byte header, so it stays NUL-terminated while
    // shorter than 256 bytes. Each hit then follows as one kRawHitBytes record.
    QByteArray bytes(256, '\0');
    bytes.replace(0, path.size(), path);
    for (const auto& h : hits) {
        uint8_t record[kRawHitBytes];
        raw_hit_to_bytes(h, record);
        bytes.append(reinterpret_cast<const char*>(record), kRawHitBytes);
    }
    return bytes;
}

raw_hit_s make_hit(uint64_t index, uint64_t offset, uint64_t size, const char* type) {
    // Fields not set here keep raw_hit_s's defaults.
    raw_hit_s h;
    h.index = index;
    h.offset = offset;
    h.size = size;
    std::memcpy(h.type, type, std::min<size_t>(std::strlen(type), 8));  // zero-padded, unterminated at 8
    return h;
}

// The sample image and the signature configuration are set up once for the suite and shared by
// every test through the static pointers. Each test still gets its own out_ folder. A failed image
// build leaves an empty optional, so every test skips.
class RawScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        image_ = new std::optional<carve_test::sample_image>(carve_test::make_sample_image(dir_->path()));
        raw_recovery_c::load_signature_config();
    }
    static void TearDownTestSuite() {
        delete image_;
        delete dir_;
    }
    void SetUp() override {
        if (!*image_) GTEST_SKIP() << "the sample image could not be made";
    }
    static const carve_test::sample_image& image() { return **image_; }

    // The order used for every scan here: reset, name the volume, start, then wait, which fails
    // the test after 60 s.
    void run_scan(raw_recovery_c& scanner) {
        scanner.reset();
        scanner.set_volume(image_volume(image().image));
        scanner.start();
        ASSERT_TRUE(scanner.wait(60000));
    }

    QTemporaryDir out_;
    static inline QTemporaryDir* dir_ = nullptr;
    static inline std::optional<carve_test::sample_image>* image_ = nullptr;
};

TEST_F(RawScan, HitsAreGroupedByTypeAndExtractToTheOriginalBytes) {
    raw_recovery_c scanner;
    run_scan(scanner);
    const auto& hits = scanner.hits();
    // One hit per sample file. Each hit's index equals its position, it appears in its type's
    // group, and extracting it gives the original bytes.
    ASSERT_EQ(hits.size(), image().files.size());
    EXPECT_EQ(scanner.device_path(), image().image);
    for (size_t i = 0; i < hits.size(); ++i) {
        const auto& f = image().files[i];  // the image holds them in offset order
        SCOPED_TRACE(f.name.toStdString());
        EXPECT_EQ(hits[i].index, i);
        EXPECT_EQ(hits[i].offset, f.offset);
        EXPECT_EQ(hits[i].size, f.size);
        EXPECT_EQ(raw_hit_type(hits[i]), f.type);
        const auto& group = scanner.type_groups().at(f.type.toStdString());
        EXPECT_NE(std::find(group.begin(), group.end(), i), group.end());
        const QString target = out_.filePath(QString::number(i));
        ASSERT_EQ(scanner.extract(int64_t(i), target), 0);
        EXPECT_EQ(read_all(target), image().original(f));
    }
    // After the run, the counters read 0 while progress reads exactly 1.0.
    EXPECT_EQ(scanner.entries_read(), 0);
    EXPECT_EQ(scanner.found_count(), 0);
    EXPECT_DOUBLE_EQ(scanner.progress(), 1.0);

    // One past the last hit, -1, and a value 2^32 beyond the end must each return -1 and leave no
    // file behind.
    for (int64_t bad : {int64_t(hits.size()), int64_t(-1), int64_t(hits.size()) + (int64_t(1) << 32)}) {
        const QString target = out_.filePath(QStringLiteral("bad"));
        EXPECT_EQ(scanner.extract(bad, target), -1) << bad;
        EXPECT_FALSE(QFile::exists(target));
    }
    // A missing parent folder also fails with -1 rather than creating the path.
    EXPECT_EQ(scanner.extract(0, out_.filePath(QStringLiteral("no/such/folder/x"))), -1);
}

TEST_F(RawScan, StopStateLeftFromBeforeDoesNotEndTheNextScan) {
    // A stop state set before start must not end the run early. Getting the full hit count shows
    // the scan ran to the end.
    raw_recovery_c scanner;
    scanner.reset();
    scanner.set_volume(image_volume(image().image));
    scanner.set_stop_state(kStopKeep);  // run() resets the control block first
    scanner.start();
    ASSERT_TRUE(scanner.wait(60000));
    EXPECT_EQ(scanner.hits().size(), image().files.size());
}

TEST_F(RawScan, SavedScanLoadsAndExtractsTheSameBytes) {
    raw_recovery_c scanner;
    run_scan(scanner);
    const QString sav = out_.filePath(QStringLiteral("scan.sav"));
    QString error;
    ASSERT_EQ(scanner.write_scan_file(sav.toLocal8Bit().constData(), &error), 0) << error.toStdString();
    // Header, records, then the identity section (16-byte head, 52 bytes for an image
    // without serial) and the 16-byte footer.
    EXPECT_EQ(QFileInfo(sav).size(), qint64(256 + 32 * scanner.hits().size() + 16 + 52 + 16));

    raw_recovery_c loaded;
    // read_scan_file returns the device path from the header, or an empty string on failure, with
    // the reason in error.
    const QString device = loaded.read_scan_file(sav.toLocal8Bit().constData(), &error);
    ASSERT_EQ(device, image().image) << error.toStdString();
    ASSERT_EQ(loaded.hits().size(), scanner.hits().size());
    EXPECT_EQ(loaded.type_groups(), scanner.type_groups());
    // Until a volume is named, there is nothing to extract from.
    EXPECT_EQ(loaded.extract(0, out_.filePath(QStringLiteral("early"))), -1);
    // A loaded scan extracts only after a volume is named. Both scanners must then produce
    // identical bytes for every hit.
    loaded.set_volume(image_volume(device));
    for (size_t i = 0; i < loaded.hits().size(); ++i) {
        const QString a = out_.filePath(QStringLiteral("a%1").arg(i)), b = out_.filePath(QStringLiteral("b%1").arg(i));
        ASSERT_EQ(scanner.extract(int64_t(i), a), 0);
        ASSERT_EQ(loaded.extract(int64_t(i), b), 0);
        EXPECT_EQ(read_all(a), read_all(b));
    }
}

TEST_F(RawScan, ExtractCopiesExactlyTheHitsBytesOrReportsWhereItFellShort) {
    const QByteArray device = read_all(image().image);
    const uint64_t size = uint64_t(device.size());
    struct extract_case {
        uint64_t offset, length;
        int result;
        uint64_t written;  // bytes expected in the output
    };
    // The first offset is reduced modulo size − 30000, so at least 30000 bytes remain and 20000
    // fit. The next pairs start on a sector and one byte past it. The last three cases end exactly
    // at the device end, run 4000 bytes past it, and start past it.
    const extract_case cases[] = {
        {1048700 % (size - 30000), 20000, 0, 20000},  // not on a sector boundary
        {512, 8192, 0, 8192},
        {513, 8191, 0, 8191},
        {size - 1000, 1000, 0, 1000},  // ends exactly at the device end
        {size - 1000, 5000, -1, 1000},  // claims more than the device holds
        {size + 512, 10, -1, 0},  // starts past the end
    };
    std::vector<raw_hit_s> hits;
    // Each hit's index is its position and its type is "bin". The hand-made scan file lets extract
    // run without a scan.
    for (const auto& c : cases) hits.push_back(make_hit(hits.size(), c.offset, c.length, "bin"));
    const QString sav = out_.filePath(QStringLiteral("hand.sav"));
    ASSERT_TRUE(write_all(sav, scan_file_bytes(image().image.toLocal8Bit(), hits)));
    raw_recovery_c scanner;
    ASSERT_FALSE(scanner.read_scan_file(sav.toLocal8Bit().constData()).isEmpty());
    scanner.set_volume(image_volume(image().image));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
        const QString target = out_.filePath(QStringLiteral("x%1").arg(i));
        EXPECT_EQ(scanner.extract(int64_t(i), target), c.result);
        // A copy cut short keeps what it read under a name that says so.
        const QString kept = c.result == 0 ? target : target + QStringLiteral(".partial");
        EXPECT_EQ(read_all(kept), device.mid(qsizetype(c.offset), qsizetype(c.written)));
        // A failed copy that read nothing leaves neither the target nor a .partial file. A copy
        // cut short leaves only target.partial, holding the bytes up to the device end.
        EXPECT_EQ(QFileInfo::exists(kept), c.written > 0);
        if (c.result != 0) {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
        if (c.result != 0 && c.written > 0) {
            EXPECT_TRUE(scanner.extract_error().startsWith(QStringLiteral("the volume ends after")))
                << scanner.extract_error().toStdString();
        }
    }
}

class RawScanFile : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        // Each call writes a new numbered file (f1.sav, f2.sav, ...), so earlier files stay
        // intact.
        const QString path = dir_.filePath(QStringLiteral("f%1.sav").arg(++n_));
        EXPECT_TRUE(write_all(path, bytes));
        return path;
    }
    QTemporaryDir dir_;
    int n_ = 0;
};

TEST_F(RawScanFile, LengthDecidesWhetherTheFileIsAccepted) {
    struct length_case {
        int length;
        bool accepted;
    };
    // A file must be the 256-byte header plus at least one whole 32-byte record. 0 and 200 are
    // shorter than the header, and 256 has no records. 287 and 300 end partway through a record.
    // 288 gives one record and 320 gives two.
    for (const auto c : {length_case{0, false}, length_case{200, false}, length_case{256, false},
                         length_case{287, false}, length_case{288, true}, length_case{300, false},
                         length_case{320, true}}) {
        SCOPED_TRACE(c.length);
        QByteArray bytes(c.length, '\0');
        if (c.length >= 4) bytes.replace(0, 4, "/dev");
        raw_recovery_c scanner;
        QString error;
        const QString device = scanner.read_scan_file(write(bytes).toLocal8Bit().constData(), &error);
        EXPECT_EQ(!device.isEmpty(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(device, QStringLiteral("/dev"));
            EXPECT_EQ(scanner.hits().size(), size_t(c.length - 256) / 32);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST_F(RawScanFile, TrailerCarriesDamagedFlagsAndIsCheckedBeforeUse) {
    const std::vector<raw_hit_s> hits = {make_hit(0, 0, 10, "jpg"), make_hit(1, 512, 10, "avi"),
                                         make_hit(2, 1024, 10, "png")};
    const QString saved = dir_.filePath(QStringLiteral("flags.sav"));
    QString error;
    // The last argument marks hit 1 as damaged.
    ASSERT_TRUE(scan::save_scan_file(saved, QStringLiteral("/dev/sdz1"), hits, &error, {}, {0, 1, 0}))
        << error.toStdString();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray with_flags = file.readAll();
    // 256 + 3 records, one section of three flag bytes, the footer.
    ASSERT_EQ(with_flags.size(), 256 + 3 * 32 + 16 + 3 + 16);
    EXPECT_EQ(with_flags.right(8), QByteArray("KFSCANX1"));

    raw_recovery_c scanner;
    ASSERT_EQ(scanner.read_scan_file(saved.toLocal8Bit().constData()), QStringLiteral("/dev/sdz1"));
    ASSERT_EQ(scanner.hits().size(), 3u);
    EXPECT_FALSE(scanner.damaged(0));
    EXPECT_TRUE(scanner.damaged(1));
    EXPECT_FALSE(scanner.damaged(2));

    // No flag set: the older layout, which older builds read.
    const QString plain = dir_.filePath(QStringLiteral("plain.sav"));
    // With no flag set, no trailer is written, leaving 256 + 3 × 32 = 352 bytes.
    ASSERT_TRUE(scan::save_scan_file(plain, QStringLiteral("/dev/sdz1"), hits, &error, {}, {0, 0, 0}));
    EXPECT_EQ(QFileInfo(plain).size(), 352);

    // Encodes v in 8 bytes, lowest byte first.
    auto le64 = [](uint64_t v) {
        QByteArray b(8, '\0');
        for (int i = 0; i < 8; ++i) b[i] = char(v >> (8 * i));
        return b;
    };
    const QByteArray records = with_flags.left(256 + 3 * 32);
    // A trailer is the sections, then their total length in 8 bytes, then the marker. The reader
    // finds the sections by counting back from the end of the file.
    auto trailer = [&](const QByteArray& sections) { return records + sections + le64(uint64_t(sections.size())) + "KFSCANX1"; };
    auto section = [&](uint32_t tag, const QByteArray& payload) {
        return le64(tag) + le64(uint64_t(payload.size())) + payload;  // tag and the zero reserved word
    };
    struct trailer_case {
        const char* what;
        QByteArray bytes;
        bool accepted;
    };
    const std::vector<trailer_case> cases = {
        {"an unknown section is skipped", trailer(section(99, "later") + section(2, QByteArray("\0\1\0", 3))), true},
        {"trailer longer than the file", records + le64(1 << 20) + "KFSCANX1", false},
        {"section longer than the trailer", trailer(le64(2) + le64(50) + QByteArray(3, '\0')), false},
        {"section header cut short", trailer(QByteArray(8, '\0')), false},
        {"flags for another number of hits", trailer(section(2, QByteArray(4, '\1'))), false},
    };
    // Accepted: an unknown tag 99 is skipped by its length, then tag 2 supplies 3 flags. Rejected:
    // a trailer length of 1 MiB, larger than the file; a section claiming 50 payload bytes with
    // only 3 present; 8 bytes, shorter than a 16-byte section head; and 4 flags for 3 hits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scan::scan_file_s parsed;
        const bool ok = scan::parse_scan_file(reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                                              size_t(c.bytes.size()), &parsed, &error);
        EXPECT_EQ(ok, c.accepted) << error.toStdString();
        if (ok) {
            EXPECT_EQ(parsed.hits.size(), 3u);
            EXPECT_EQ(parsed.hit_flags, (std::vector<uint8_t>{0, 1, 0}));
        }
    }
}

TEST_F(RawScanFile, TypeGroupsAreRebuiltFromTheStoredIndices) {
    const std::vector<raw_hit_s> hits = {make_hit(0, 0, 10, "jpg"), make_hit(1, 512, 10, "png"),
                                         make_hit(7, 1024, 10, "jpg"), make_hit(3, 2048, 10, "longname")};
    // Groups hold each record's stored index field, not its position in the file, so "jpg" maps to
    // {0, 7}. "longname" fills all 8 type bytes with no terminator and is read back whole.
    raw_recovery_c scanner;
    ASSERT_EQ(scanner.read_scan_file(write(scan_file_bytes("/dev/sdz1", hits)).toLocal8Bit().constData()),
              QStringLiteral("/dev/sdz1"));
    const raw_type_groups expected = {{"jpg", {0, 7}}, {"png", {1}}, {"longname", {3}}};
    EXPECT_EQ(scanner.type_groups(), expected);
}

TEST_F(RawScanFile, HostileHeadersAreRejectedAndTheResultsKept) {
    raw_recovery_c scanner;
    const std::vector<raw_hit_s> good = {make_hit(0, 0, 10, "jpg"), make_hit(1, 512, 10, "png")};
    // This first good read loads 2 hits. Each failing read after it must leave those 2 hits in
    // place.
    ASSERT_FALSE(scanner.read_scan_file(write(scan_file_bytes("/dev/sdz1", good)).toLocal8Bit().constData()).isEmpty());
    const std::vector<raw_hit_s> one = {make_hit(0, 0, 10, "gif")};
    // Three bad headers: one with no NUL in all 256 bytes, one whose path holds a control byte,
    // and one with an empty path. Each must fail with a message.
    const QByteArray unterminated = QByteArray(256, 'A') + scan_file_bytes("x", one).mid(256);
    const QByteArray control = scan_file_bytes("/dev/sd\x1b[2Jz", one);
    const QByteArray empty = scan_file_bytes("", one);
    for (const QByteArray& bytes : {unterminated, control, empty}) {
        QString error;
        EXPECT_TRUE(scanner.read_scan_file(write(bytes).toLocal8Bit().constData(), &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(scanner.hits().size(), 2u);
    }
    EXPECT_TRUE(scanner.read_scan_file(dir_.filePath(QStringLiteral("missing.sav")).toLocal8Bit().constData()).isEmpty());
    EXPECT_EQ(scanner.hits().size(), 2u);
}

TEST_F(RawScanFile, SavingRefusesWhatTheHeaderCannotHold) {
    raw_recovery_c scanner;
    const std::vector<raw_hit_s> hits = {make_hit(0, 0, 10, "jpg"), make_hit(1, 512, 10, "png"),
                                         make_hit(2, 1024, 10, "jpg")};
    ASSERT_FALSE(scanner.read_scan_file(write(scan_file_bytes("/dev/x", hits)).toLocal8Bit().constData()).isEmpty());
    struct path_case {
        int length;
        bool saved;
    };
    // The saved path is volume_name without its trailing '/'. 255 characters plus the terminator
    // fill the 256-byte header exactly. 256 or 1000 characters are refused with "at most 255", and
    // no file is created.
    for (const auto c : {path_case{255, true}, path_case{256, false}, path_case{1000, false}}) {
        SCOPED_TRACE(c.length);
        volume_item_s v;
        v.volume_name = QString(c.length, u'v') + u'/';
        scanner.set_volume(v);
        const QString out = dir_.filePath(QStringLiteral("out%1.sav").arg(c.length));
        QString error;
        EXPECT_EQ(scanner.write_scan_file(out.toLocal8Bit().constData(), &error), c.saved ? 0 : -1);
        EXPECT_EQ(QFile::exists(out), c.saved);
        if (c.saved) {
            EXPECT_EQ(QFileInfo(out).size(), 352);  // 256 + 3 x 32
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("at most 255"))) << error.toStdString();
        }
    }
    // A scanner with no hits refuses to save and creates nothing.
    raw_recovery_c empty;
    empty.set_volume(image_volume(QStringLiteral("/dev/x")));
    const QString none = dir_.filePath(QStringLiteral("none.sav"));
    EXPECT_EQ(empty.write_scan_file(none.toLocal8Bit().constData()), -1);
    EXPECT_FALSE(QFile::exists(none));
}

// The trailer after the records: little-endian helpers for hand-made sections.
QByteArray le(uint64_t v, int bytes) {
    // Writes the low `bytes` bytes of v, lowest first. For example, le(0x0102, 2) gives the bytes
    // 02 01.
    QByteArray out;
    for (int i = 0; i < bytes; ++i) out.append(char(uint8_t(v >> (8 * i))));
    return out;
}
QByteArray section(uint32_t tag, const QByteArray& payload) {
    // A section head is 16 bytes: a 4-byte tag, 4 reserved zero bytes and an 8-byte payload
    // length.
    return le(tag, 4) + le(0, 4) + le(uint64_t(payload.size()), 8) + payload;
}
QByteArray with_trailer(const QByteArray& file, const QByteArray& sections) {
    return file + sections + le(uint64_t(sections.size()), 8) + QByteArray("KFSCANX1");
}
QByteArray pieces_record(uint64_t index, uint32_t count, uint32_t flags, uint64_t first = 4096) {
    // A pieces record is 8-byte hit index, 4-byte count and 4-byte flags, then count pairs of
    // offset and 512-byte length, 16 bytes each. Offsets step by 8192 from first, so count 2 gives
    // (4096, 512) and (12288, 512).
    QByteArray r = le(index, 8) + le(count, 4) + le(flags, 4);
    for (uint32_t i = 0; i < count; ++i) r += le(first + i * 8192, 8) + le(512, 8);
    return r;
}

TEST_F(RawScanFile, TrailerSectionsAreReadSkippedOrRejected) {
    const QByteArray plain = scan_file_bytes("/dev/sdz1", {make_hit(0, 4096, 1024, "jpg"), make_hit(1, 9000, 10, "png")});
    // A tag-3 payload starts with its record count (1 here), followed by the record splitting hit
    // 0 into two pieces.
    const QByteArray pieces = section(3, le(1, 8) + pieces_record(0, 2, 0));
    struct trailer_case {
        const char* what;
        QByteArray bytes;
        bool accepted;
        size_t splits;
    };
    const trailer_case cases[] = {
        {"pieces", with_trailer(plain, pieces), true, 1},
        {"unknown tags around them", with_trailer(plain, section(99, "xyz") + pieces + section(98, "id")), true, 1},
        {"no sections", with_trailer(plain, {}), true, 0},
        {"trailer longer than the file", plain + le(1u << 20, 8) + "KFSCANX1", false, 0},
        {"section past the trailer", with_trailer(plain, section(3, le(1, 8)).chopped(4)), false, 0},
        {"records not whole", with_trailer(plain + "abc", pieces), false, 0},
        {"pieces of a hit that is not there", with_trailer(plain, section(3, le(1, 8) + pieces_record(2, 1, 0))), false, 0},
        {"no pieces", with_trailer(plain, section(3, le(1, 8) + pieces_record(0, 0, 0))), false, 0},
        {"pieces cut short", with_trailer(plain, section(3, le(1, 8) + pieces_record(0, 2, 0).chopped(8))), false, 0},
    };
    // Rejections include: records not a whole number of 32-byte entries (three extra bytes); a
    // section whose declared 8 bytes are cut to 4; pieces naming hit 2 when only hits 0 and 1
    // exist; a record with zero pieces; and a record 8 bytes short of its second pair.
    for (const trailer_case& c : cases) {
        SCOPED_TRACE(c.what);
        raw_recovery_c scanner;
        QString error;
        const QString device = scanner.read_scan_file(write(c.bytes).toLocal8Bit().constData(), &error);
        EXPECT_EQ(!device.isEmpty(), c.accepted) << error.toStdString();
        if (!c.accepted) continue;
        EXPECT_EQ(scanner.hits().size(), 2u);
        EXPECT_EQ(scanner.splits().size(), c.splits);
    }
    // Written back, the pieces come out as they went in; without any, no trailer.
    raw_recovery_c scanner;
    // Saving the loaded scan must give back the same bytes, pieces section included. A file loaded
    // without pieces is saved with no trailer at all.
    ASSERT_FALSE(scanner.read_scan_file(write(with_trailer(plain, pieces)).toLocal8Bit().constData()).isEmpty());
    scanner.set_volume(image_volume(QStringLiteral("/dev/sdz1")));
    const QString out = dir_.filePath(QStringLiteral("again.sav"));
    ASSERT_EQ(scanner.write_scan_file(out.toLocal8Bit().constData()), 0);
    EXPECT_EQ(read_all(out), with_trailer(plain, pieces));
    raw_recovery_c none;
    ASSERT_FALSE(none.read_scan_file(write(plain).toLocal8Bit().constData()).isEmpty());
    none.set_volume(image_volume(QStringLiteral("/dev/sdz1")));
    const QString plain_out = dir_.filePath(QStringLiteral("plain.sav"));  // never over `out`
    ASSERT_EQ(none.write_scan_file(plain_out.toLocal8Bit().constData()), 0);
    EXPECT_EQ(read_all(plain_out), plain);
}

TEST(RawScanVolume, DevicePathMatchesTheVolumeNameExactly) {
    auto volume = [](const char* name) {
        volume_item_s v;
        v.volume_name = QString::fromLatin1(name);
        return v;
    };
    const std::vector<volume_item_s> volumes = {volume(""), volume("/dev/sdb10/"), volume("/dev/sdb1/"),
                                                volume("\\\\?\\Volume{1234}\\"), volume("/img/a.raw@1/")};
    struct match_case {
        const char* path;
        int index;
    };
    // A path matches only a volume name equal to it plus a trailing separator. "/dev/sdb1" picks
    // index 2 over "/dev/sdb10/", and "/dev/sdb" matches nothing. A path that already ends in '/'
    // or is empty matches nothing, even though volume 0 has an empty name. -1 means no match.
    for (const auto c : {match_case{"/dev/sdb1", 2}, match_case{"/dev/sdb10", 1}, match_case{"/dev/sdb", -1},
                         match_case{"/dev/sdb1/", -1}, match_case{"\\\\?\\Volume{1234}", 3},
                         match_case{"\\\\?\\Volume{12", -1}, match_case{"/img/a.raw@1", 4},
                         match_case{"", -1}}) {
        EXPECT_EQ(scan::find_scanned_volume(QString::fromLatin1(c.path), volumes), c.index) << c.path;
    }
}

}  // namespace

TEST_F(RawScan, AFullDestinationSaysWhyAndLeavesNothing) {
    // A 16 KiB tmpfs, with a hit larger than 32 KiB, guarantees the copy runs out of space
    // partway.
    fixtures::small_mount full(16 * 1024);
    if (!full.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
    raw_recovery_c scanner;
    run_scan(scanner);
    const auto largest = std::max_element(scanner.hits().begin(), scanner.hits().end(),
                                          [](const raw_hit_s& a, const raw_hit_s& b) { return a.size < b.size; });
    ASSERT_NE(largest, scanner.hits().end());
    ASSERT_GT(largest->size, 32u * 1024);
    const QString target = QDir(full.path()).filePath(QStringLiteral("big"));
    EXPECT_EQ(scanner.extract(int64_t(largest - scanner.hits().begin()), target), -1);
    // The error names the target and the cause. The folder left empty shows that the partly
    // written output is removed too, not kept as .partial.
    EXPECT_EQ(scanner.extract_error(), target + QStringLiteral(": no space left on device"));
    EXPECT_TRUE(QDir(full.path()).isEmpty());
}
