// The RAW scan file's trailer and the rules for where a scan file may be written.

#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "scan/raw_scan_file.h"

namespace {

// Builds a hit whose offset is 4096 times its index and whose size is 100 plus the index; strncpy
// fills the type field with zeros after a shorter name, and an eight-character name fills it with
// no terminator.
raw_hit_s hit(uint64_t index, const char* type) {
    raw_hit_s h;
    h.index = index;
    h.offset = 4096 * index;
    h.size = 100 + index;
    std::strncpy(h.type, type, sizeof h.type);
    return h;
}

// Writes the low n bytes of v, lowest first; le(0x0102, 2) gives bytes 02 01.
QByteArray le(uint64_t v, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i) out.append(char(uint8_t(v >> (8 * i))));
    return out;
}

// A section is a 4-byte tag, 4 zero bytes and an 8-byte payload length, then the payload;
// section(1, "abcd") is 20 bytes.
QByteArray section(uint32_t tag, const QByteArray& payload) {
    return le(tag, 4) + le(0, 4) + le(uint64_t(payload.size()), 8) + payload;
}

// The original layout: header and records only.
QByteArray old_file(int hits) {
    // A 256-byte zero-filled header that begins with the device path, followed by one kRawHitBytes
    // record per hit.
    QByteArray bytes(256, '\0');
    bytes.replace(0, 9, "/dev/sdz1");
    for (int i = 0; i < hits; ++i) {
        uint8_t record[kRawHitBytes];
        raw_hit_to_bytes(hit(uint64_t(i), "jpg"), record);
        bytes.append(reinterpret_cast<const char*>(record), kRawHitBytes);
    }
    return bytes;
}

// The trailer is the sections, then their total length in 8 bytes, then the 8-byte closing marker;
// with no sections it adds 16 bytes.
QByteArray with_trailer(const QByteArray& file, const QByteArray& sections) {
    return file + sections + le(uint64_t(sections.size()), 8) + QByteArray("KFSCANX1");
}

bool parse(const QByteArray& bytes, scan::scan_file_s* out, QString* error) {
    return scan::parse_scan_file(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), out,
                                 error);
}

TEST(ScanFileTrailer, OldFilesAndNewSectionsBothRead) {
    platform::device_identity_s id;
    id.size = 32 << 20;
    id.printed_bytes = 65536;
    id.fingerprint = QByteArray(32, '\x5a');
    id.serial = QStringLiteral("WD-1234");
    const QByteArray ident = scan::encode_identity(id);
    const struct {
        const char* what;
        QByteArray bytes;
        size_t hits;
        bool identity;
    } cases[] = {
        {"old layout", old_file(3), 3, false},
        {"identity", with_trailer(old_file(2), section(1, ident)), 2, true},
        {"unknown tags around it", with_trailer(old_file(1), section(99, "xyz") + section(1, ident) + section(98, "")), 1, true},
        {"empty trailer", with_trailer(old_file(1), QByteArray()), 1, false},
    };
    for (const auto& c : cases) {
        scan::scan_file_s file;
        QString error;
        ASSERT_TRUE(parse(c.bytes, &file, &error)) << c.what << ": " << error.toStdString();
        EXPECT_EQ(file.device_path, QStringLiteral("/dev/sdz1")) << c.what;
        ASSERT_EQ(file.hits.size(), c.hits) << c.what;
        // The last hit's offset being 4096 times (hits - 1) shows all records were read in order
        // and no trailer bytes were taken for a record.
        EXPECT_EQ(file.hits.back().offset, 4096 * (c.hits - 1)) << c.what;
        EXPECT_EQ(file.identity.known(), c.identity) << c.what;
        if (c.identity) {
            EXPECT_EQ(file.identity.size, id.size);
            EXPECT_EQ(file.identity.printed_bytes, id.printed_bytes);
            EXPECT_EQ(file.identity.fingerprint, id.fingerprint);
            EXPECT_EQ(file.identity.serial, id.serial);
        }
    }
}

TEST(ScanFileTrailer, DamagedTrailersAreRefused) {
    const QByteArray base = old_file(2);
    QByteArray overlong_section = section(1, "abcd");
    // Bytes 8 to 15 hold the payload length; 1000 claims far more than the 4 payload bytes
    // present.
    overlong_section.replace(8, 8, le(1000, 8));
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"trailer longer than the file", base + le(1 << 20, 8) + QByteArray("KFSCANX1")},
        {"trailer longer than the limit", base + le(~uint64_t(0), 8) + QByteArray("KFSCANX1")},
        {"section longer than the trailer", with_trailer(base, overlong_section)},
        {"section head cut short", with_trailer(base, QByteArray("\x01\0\0\0\0\0", 6))},
        {"records not whole", with_trailer(base + "x", section(1, "abcd"))},
        {"no record before the trailer", with_trailer(QByteArray(256, 'a').replace(1, 1, QByteArray(1, '\0')), section(1, "a"))},
        {"identity cut short", with_trailer(base, section(1, QByteArray(40, '\0')))},
    };
    for (const auto& c : cases) {
        scan::scan_file_s file;
        QString error;
        EXPECT_FALSE(parse(c.bytes, &file, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    platform::device_identity_s id;
    QByteArray long_serial = scan::encode_identity(id);
    // Writing 5000 into the four bytes at offset 48 of an encoded default identity must make
    // decode_identity refuse it.
    long_serial.replace(48, 4, le(5000, 4));
    EXPECT_FALSE(scan::decode_identity(reinterpret_cast<const uint8_t*>(long_serial.constData()),
                                       size_t(long_serial.size()), &id));
}

TEST(ScanFileTarget, NeverADeviceNeverTheSourceNeverSilentlyReplaced) {
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    const QString existing = dir.filePath(QStringLiteral("old.sav"));
    for (const QString& p : {image, existing}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    const QString link_to_image = dir.filePath(QStringLiteral("link.sav"));
    const QString link_to_null = dir.filePath(QStringLiteral("null.sav"));
    ASSERT_EQ(::symlink(image.toLocal8Bit().constData(), link_to_image.toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("/dev/null", link_to_null.toLocal8Bit().constData()), 0);
    const struct {
        QString path;
        QString source;
        scan::save_target expected;
    } cases[] = {
        {dir.filePath(QStringLiteral("new.sav")), image, scan::save_target::ok},
        {existing, image, scan::save_target::exists},
        {image, image, scan::save_target::refused},
        {image, image + QStringLiteral("@1"), scan::save_target::refused},
        {link_to_image, image, scan::save_target::refused},
        {QStringLiteral("/dev/null"), image, scan::save_target::refused},
        {link_to_null, image, scan::save_target::refused},
        {dir.path(), image, scan::save_target::refused},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(scan::check_scan_file_target(c.path, c.source, &why), c.expected) << c.path.toStdString();
        // A reason is filled in exactly when the target is not ok.
        EXPECT_EQ(why.isEmpty(), c.expected == scan::save_target::ok) << why.toStdString();
    }

    const std::vector<raw_hit_s> hits = {hit(0, "png")};
    const auto save = [&](const QString& path, bool replace, QString* why) {
        return scan::save_scan_file(path, image, hits, why, {}, {}, {}, replace);
    };
    QString why;
    // Without replace an existing file is kept; with replace, the source and a link to a device
    // are still refused.
    EXPECT_FALSE(save(existing, false, &why));
    EXPECT_FALSE(save(image, true, &why));
    EXPECT_FALSE(save(link_to_null, true, &why));
    QFile check(image);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // The source image must still hold its original four bytes after the refused saves.
    EXPECT_EQ(check.readAll(), QByteArray("data"));
    ASSERT_TRUE(save(existing, true, &why)) << why.toStdString();
    // The replaced file's expected size counts the 256-byte header and 32 bytes for its one hit.
    EXPECT_EQ(QFileInfo(existing).size(), 256 + 32);

    // The suffix is added after any other extension and not added again when the name already ends
    // in it, in any case.
    EXPECT_EQ(scan::with_scan_file_suffix(QStringLiteral("a")), QStringLiteral("a.sav"));
    EXPECT_EQ(scan::with_scan_file_suffix(QStringLiteral("c.img")), QStringLiteral("c.img.sav"));
    EXPECT_EQ(scan::with_scan_file_suffix(QStringLiteral("B.SAV")), QStringLiteral("B.SAV"));
}

}  // namespace
