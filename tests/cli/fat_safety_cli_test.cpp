// kestrafind-cli on FAT images made with mkfs.fat and mtools: names from the disk cannot
// drive the terminal, recovery never writes through a link, and bad targets fail with
// one line that says why.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli_runner.h"
#include "fixtures/images.h"

namespace {

using fixtures::run_cli;

// Gives an empty array when the file cannot be opened, so a recovered file that was never written
// compares unequal to the non-empty expected content.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the first `from` in the image file by `to` (same length).
bool patch(const QString& image, const QByteArray& from, const QByteArray& to) {
    // Reads the whole image into memory, then seeks back to the match and overwrites it in place;
    // a false result for absent bytes or unequal lengths lets the caller stop instead of testing
    // an unpatched image.
    QFile f(image);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf(from);
    if (at < 0 || from.size() != to.size()) return false;
    return f.seek(at) && f.write(to) == to.size();
}

// Every test is skipped in SetUp when mkfs.fat or mcopy is not found, since the images are built
// with both.
class FatCliSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fixtures::have_tool(QStringLiteral("mkfs.fat")) || !fixtures::have_tool(QStringLiteral("mcopy")))
            GTEST_SKIP() << "mkfs.fat or mtools missing";
    }
    // A FAT32 volume with one deleted file of `content`.
    QString volume_with_deleted(const QString& name, const QByteArray& content) {
        // A 40 MiB image, 40 << 20 = 41943040 bytes; the put and delete use EXPECT, so a failure
        // is reported while the image path is still returned.
        const QString image = dir_.fat(QStringLiteral("vol.img"), 40 << 20, 32);
        EXPECT_TRUE(dir_.fat_put(image, QStringLiteral("::/") + name, content));
        EXPECT_TRUE(dir_.fat_delete(image, QStringLiteral("::/") + name));
        return image;
    }
    fixtures::image_dir dir_;
};

TEST_F(FatCliSafety, NamesFromTheDiskCannotDriveTheTerminal) {
    // On disk the 8.3 name is ABCDEFGHTXT and deletion overwrites its first byte, so the patch
    // looks for the remaining ten bytes and swaps in ten others, with ESC where C was and a line
    // feed where G was.
    const QString image = volume_with_deleted(QStringLiteral("ABCDEFGH.TXT"), QByteArray(3000, 'x'));
    // The deleted entry's name bytes (after its 0xE5 mark) get an escape and a line break.
    ASSERT_TRUE(patch(image, "BCDEFGHTXT", "B\x1b" "DEF\nHTXT"));

    const auto text = run_cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"), image});
    ASSERT_EQ(text.exit_code, 0) << text.err.constData();
    EXPECT_FALSE(text.out.contains('\x1b')) << text.out.constData();
    // Each control byte must show as a four-character hex escape; the match starts after the first
    // character, which deletion took away, and the two spaces follow the name on its line.
    EXPECT_TRUE(text.out.contains("\\x1bDEF\\x0aH.TXT  ")) << text.out.constData();
    // One line for the file and one for the summary: the line break forged nothing.
    EXPECT_EQ(text.out.count('\n'), 2) << text.out.constData();

    // In JSON the name keeps its raw ESC and line feed, since JSON string escaping already covers
    // them; endsWith again skips the lost first character.
    const auto json = run_cli(
        {QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"), QStringLiteral("--json"), image});
    ASSERT_EQ(json.exit_code, 0);
    const QJsonArray items = QJsonDocument::fromJson(json.out).object()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].toObject()[QStringLiteral("name")].toString().endsWith(QStringLiteral("\x1b" "DEF\nH.TXT")));
}

TEST_F(FatCliSafety, RecoveryNeverWritesThroughAPlantedLink) {
    const QByteArray content(5000, 'q');
    const QString image = volume_with_deleted(QStringLiteral("photo.jpg"), content);
    // Asks the scan for the name recovery will use, so the link can be planted exactly where the
    // output would go.
    const auto listing = run_cli(
        {QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"), QStringLiteral("--json"), image});
    const QJsonArray items = QJsonDocument::fromJson(listing.out).object()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 1) << listing.out.constData();
    const QString name = items[0].toObject()[QStringLiteral("name")].toString();

    const QString out = dir_.path(QStringLiteral("out"));
    const QString elsewhere = dir_.path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(out));
    // The link points at a path that does not exist, so any write that followed it would create
    // elsewhere, which the check below looks for.
    ASSERT_EQ(::symlink(elsewhere.toLocal8Bit().constData(), (out + u'/' + name).toLocal8Bit().constData()), 0);
    const auto r = run_cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"),
                            QStringLiteral("--recover"), out, image});
    ASSERT_EQ(r.exit_code, 0) << r.out.constData() << r.err.constData();
    EXPECT_FALSE(QFile::exists(elsewhere));
    EXPECT_TRUE(QFileInfo(out + u'/' + name).isSymLink());
    // The content is expected in a renamed file beside the link: for a name such as a.b.jpg the
    // stem is a.b and the file is a.b (2).jpg.
    const QString stem = name.left(name.lastIndexOf(u'.'));
    EXPECT_EQ(read_all(out + u'/' + stem + QStringLiteral(" (2).jpg")), content);
}

TEST_F(FatCliSafety, BadTargetsFailWithTheirCause) {
    // bare holds a 32 MiB FAT32 volume with no partition table; cut is a copy truncated to 12 MiB,
    // 12582912 bytes, so the volume claims more than the file holds.
    const QString bare = dir_.fat(QStringLiteral("bare.img"), 32 << 20, 32);
    ASSERT_FALSE(bare.isEmpty());
    const QString cut = dir_.path(QStringLiteral("cut.img"));
    ASSERT_TRUE(QFile::copy(bare, cut));
    ASSERT_TRUE(QFile::resize(cut, 12 << 20));
    const struct {
        QStringList args;
        QString says;
    } cases[] = {
        {{QStringLiteral("--partition"), QStringLiteral("1"), bare},
         bare + QStringLiteral(": --partition needs a disk with a partition table, and this image has none")},
        {{cut}, cut + QStringLiteral(": the image is 12 MB, shorter than the 32 MB volume it holds")},
    };
    // Each case must exit with 1 and end stderr with the program name, the message and one
    // newline; earlier stderr output is not checked.
    for (const auto& c : cases) {
        const auto r = run_cli(QStringList{QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat")} + c.args);
        EXPECT_EQ(r.exit_code, 1) << c.says.toStdString();
        EXPECT_TRUE(r.err.endsWith("kestrafind-cli: " + c.says.toLocal8Bit() + '\n')) << r.err.constData();
    }
}

}  // namespace
