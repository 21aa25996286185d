/*
 * Exercises the platform device layer. It covers bounds and alignment in the in-memory device,
 * error codes and messages, read-only refusals, slices that map a range of another device,
 * open_device on real files, and data_from, which reports where stored data next begins in a
 * sparse file. read_at and write_at return an error value that tests false on success and carries
 * an errno code and a message.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <QFile>
#include <QTemporaryDir>

#include "platform/device.h"

namespace {

// Byte i is i * 7 plus the sector number i / 512, truncated to a char, so equal offsets in
// different sectors hold different bytes and a read from the wrong sector shows up.
QByteArray pattern(int bytes) {
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(i * 7 + i / 512);
    return b;
}

TEST(Device, ReadsWithinBoundsOnly) {
    platform::MemoryDevice dev(pattern(4096));
    char buffer[16];
    // 4080 + 16 ends exactly at 4096 and is allowed, while one byte further gives EINVAL. An
    // offset whose sum with the length would wrap also gives EINVAL, and a zero-length read at the
    // end succeeds.
    EXPECT_FALSE(dev.read_at(4080, buffer, 16));
    EXPECT_EQ(dev.read_at(4081, buffer, 16).code, EINVAL);
    EXPECT_EQ(dev.read_at(UINT64_MAX - 4, buffer, 16).code, EINVAL);  // no wrap-around
    EXPECT_FALSE(dev.read_at(4096, buffer, 0));
}

// Requests that start or end inside a 512-byte sector, or cross sector seams, must still return
// exactly the bytes asked for. The write at 510 spans sectors 0 and 1 and must leave every other
// byte of both unchanged.
TEST(Device, UnalignedRequestsOnAlignedOnlyDevices) {
    const QByteArray bytes = pattern(8 * 512);
    platform::MemoryDevice dev(bytes);
    dev.set_aligned_only(true);
    const struct {
        uint64_t offset;
        size_t length;
    } cases[] = {{0, 512}, {1, 1}, {511, 2}, {100, 1000}, {512, 1536}, {4000, 96}, {7 * 512 + 500, 12}, {4095, 1}};
    for (const auto& c : cases) {
        QByteArray got(static_cast<qsizetype>(c.length), '\0');
        ASSERT_FALSE(dev.read_at(c.offset, got.data(), c.length)) << c.offset << "+" << c.length;
        EXPECT_EQ(got, bytes.mid(static_cast<qsizetype>(c.offset), static_cast<qsizetype>(c.length)))
            << c.offset << "+" << c.length;
    }
    const QByteArray patch("PATCH");
    ASSERT_FALSE(dev.write_at(510, patch.constData(), 5));
    QByteArray expected = bytes;
    expected.replace(510, 5, patch);
    EXPECT_EQ(dev.bytes(), expected);
}

// The bad range is bytes 1024-1535. The read of 512-1023 stops just short of it. The read of
// 1000-1511 overlaps it and must fail with EIO, naming 1024, the first bad byte, not the 1000
// asked for.
TEST(Device, ErrorsNameTheOffset) {
    platform::MemoryDevice dev(pattern(4096));
    dev.add_bad_range(1024, 512);
    char buffer[512];
    EXPECT_FALSE(dev.read_at(512, buffer, 512));
    const auto e = dev.read_at(1000, buffer, 512);
    EXPECT_EQ(e.code, EIO);
    EXPECT_TRUE(e.message.contains(QStringLiteral("1024")));
}

TEST(Device, ReadOnlyDevicesRefuseWrites) {
    // With false as the third argument the device is read-only, so writes fail with EROFS.
    platform::MemoryDevice dev(pattern(1024), 512, false);
    EXPECT_EQ(dev.write_at(0, "x", 1).code, EROFS);
}

// The slice covers bytes 1024-2047 of base: its offset 0 is base's 1024, and its 1024 is past its
// end. A slice that would run past base, 4000 + 1000, is clipped to the 96 bytes left.
TEST(Device, SliceSeesItsRangeOnly) {
    auto base = std::make_shared<platform::MemoryDevice>(pattern(4096));
    platform::SliceDevice slice(base, 1024, 1024, QStringLiteral("slice"));
    EXPECT_EQ(slice.size(), 1024u);
    char c = 0;
    ASSERT_FALSE(slice.read_at(0, &c, 1));
    EXPECT_EQ(c, base->bytes()[1024]);
    EXPECT_EQ(slice.read_at(1024, &c, 1).code, EINVAL);
    platform::SliceDevice beyond(base, 4000, 1000, QStringLiteral("clipped"));
    EXPECT_EQ(beyond.size(), 96u);
}

TEST(OpenDevice, ExplainsWhyAPathCannotBeOpened) {
    QTemporaryDir dir;
    platform::io_error error;
    EXPECT_EQ(platform::open_device(dir.filePath(QStringLiteral("missing.img")), platform::open_mode::read_only, &error), nullptr);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(platform::open_device(dir.path(), platform::open_mode::read_only, &error), nullptr);
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_TRUE(error.message.contains(QStringLiteral("folder")));
}

TEST(OpenDevice, FilesOpenReadOnlyUnlessAskedOtherwise) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("disk.img"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pattern(2048));
    f.close();
    platform::io_error error;
    // rw later writes 'Z', which is read back through ro, so two handles on one file see each
    // other's changes.
    auto ro = platform::open_device(path, platform::open_mode::read_only, &error);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->size(), 2048u);
    EXPECT_EQ(ro->write_at(0, "x", 1).code, EROFS);
    auto rw = platform::open_device(path, platform::open_mode::read_write, &error);
    ASSERT_NE(rw, nullptr);
    EXPECT_FALSE(rw->write_at(0, "Z", 1));
    char c = 0;
    EXPECT_FALSE(ro->read_at(0, &c, 1));
    EXPECT_EQ(c, 'Z');
}

}  // namespace

namespace {

// The 64 MiB image holds one 512-byte run at 40 MiB + 512; the rest is holes. data_from(0) returns
// 0 when the file system cannot report holes, which skips the test. Otherwise an offset inside
// data comes back unchanged, and one with only holes after it, or past the end, gives the size.
// Slices answer in their own offsets: 'before' covers 1-9 MiB, all hole, and 'around' starts at 32
// MiB, so its data lies at data - 32 MiB.
TEST(OpenDevice, SparseImagesReportWhereTheirDataLies) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse.img"));
    constexpr qint64 kMiB = 1 << 20;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64 * kMiB));
        ASSERT_TRUE(f.seek(40 * kMiB + 512));
        f.write(pattern(512));
    }
    platform::io_error error;
    std::shared_ptr<platform::Device> dev = platform::open_device(path, platform::open_mode::read_only, &error);
    ASSERT_NE(dev, nullptr);
    const uint64_t data = dev->data_from(0);
    if (data == 0) GTEST_SKIP() << "this file system does not report holes";
    // Holes are reported at the file system's block size: the data's block, never past it.
    EXPECT_LE(data, uint64_t{40 * kMiB + 512});
    // The lower bound lets the data be reported from the start of a block of up to 64 KiB.
    EXPECT_GE(data, uint64_t{40 * kMiB - 65536});
    EXPECT_EQ(dev->data_from(40 * kMiB + 700), uint64_t{40 * kMiB + 700});  // inside the data
    EXPECT_EQ(dev->data_from(48 * kMiB), dev->size());                   // only a hole follows
    EXPECT_EQ(dev->data_from(dev->size() + 5), dev->size());

    // A slice answers in its own offsets and never beyond its end.
    platform::SliceDevice before(dev, kMiB, 8 * kMiB, QStringLiteral("before"));
    EXPECT_EQ(before.data_from(0), before.size());
    platform::SliceDevice around(dev, 32 * kMiB, 16 * kMiB, QStringLiteral("around"));
    EXPECT_EQ(around.data_from(0), data - 32 * kMiB);
    EXPECT_EQ(around.data_from(8 * kMiB + 600), 8u * kMiB + 600);  // inside the data
    EXPECT_EQ(around.data_from(9 * kMiB), around.size());
}

// Returning the offset itself means data lies there, so a device that cannot see holes reports
// none.
TEST(Device, DevicesThatCannotTellClaimNoHoles) {
    platform::MemoryDevice dev(QByteArray(4096, '\0'));
    EXPECT_EQ(dev.data_from(0), 0u);
    EXPECT_EQ(dev.data_from(1000), 1000u);
}

}  // namespace
