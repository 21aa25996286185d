#include <gtest/gtest.h>

#include <cerrno>

#include <QFile>
#include <QTemporaryDir>

#include "platform/device.h"

namespace {

QByteArray pattern(int bytes) {
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<char>(i * 7 + i / 512);
    return b;
}

TEST(Device, ReadsWithinBoundsOnly) {
    platform::MemoryDevice dev(pattern(4096));
    char buffer[16];
    EXPECT_FALSE(dev.read_at(4080, buffer, 16));
    EXPECT_EQ(dev.read_at(4081, buffer, 16).code, EINVAL);
    EXPECT_EQ(dev.read_at(UINT64_MAX - 4, buffer, 16).code, EINVAL);  // no wrap-around
    EXPECT_FALSE(dev.read_at(4096, buffer, 0));
}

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
    platform::MemoryDevice dev(pattern(1024), 512, false);
    EXPECT_EQ(dev.write_at(0, "x", 1).code, EROFS);
}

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
