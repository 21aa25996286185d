// Files created for the user: never through a link, never onto an existing name, and
// nothing half-written left behind unless it is named as partial.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/output_file.h"

namespace {

// Returns the marker "<missing>" when the file cannot be opened, so a missing file never compares
// equal to expected content, even empty content.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Succeeds only if the file opens for writing and every byte of the buffer is written.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Covers a regular file, a folder, a dangling link and a link to an existing file; each must give
// EEXIST with the matching phrase, leave the object unopened and change nothing on disk.
TEST(OutputFile, RefusesEveryNameThatIsTaken) {
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(write_file(dir.filePath(QStringLiteral("file")), "keep me"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A dangling link: following it would create "elsewhere".
    ASSERT_EQ(::symlink(elsewhere.toLocal8Bit().constData(), dir.filePath(QStringLiteral("dangling")).toLocal8Bit().constData()), 0);
    // Link to the existing "file": refusing it is what keeps "keep me" intact in the check after
    // the loop.
    ASSERT_EQ(::symlink(dir.filePath(QStringLiteral("file")).toLocal8Bit().constData(),
                        dir.filePath(QStringLiteral("to_file")).toLocal8Bit().constData()),
              0);
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"file", "already exists"},
        {"folder", "already exists"},
        {"dangling", "symbolic link"},
        {"to_file", "symbolic link"},
    };
    for (const auto& c : cases) {
        // A fresh object per case, so a failed create in one case cannot affect the next.
        platform::OutputFile out;
        const auto e = out.create(dir.filePath(QLatin1String(c.name)));
        EXPECT_EQ(e.code, EEXIST) << c.name;
        EXPECT_TRUE(e.message.contains(QLatin1String(c.message))) << c.name << ": " << e.message.toStdString();
        EXPECT_FALSE(out.is_open());
    }
    EXPECT_EQ(read_all(dir.filePath(QStringLiteral("file"))), QByteArray("keep me"));
    EXPECT_FALSE(QFile::exists(elsewhere));
}

TEST(OutputFile, CommittedFilesStayUnfinishedOnesDoNot) {
    QTemporaryDir dir;
    const QString done = dir.filePath(QStringLiteral("done"));
    {
        platform::OutputFile out;
        // create, write, write_at, resize and commit return an error value that tests false on
        // success.
        ASSERT_FALSE(out.create(done));
        ASSERT_FALSE(out.write("ab", 2));
        ASSERT_FALSE(out.write_at(6, "z", 1));  // bytes 2..5 read as zeros
        // Two bytes written, then "z" at offset 6, give 7 bytes; resize(8) adds one more zero, so
        // the file reads "ab", four zeros, "z" and a zero.
        ASSERT_FALSE(out.resize(8));
        ASSERT_FALSE(out.commit());
    }
    EXPECT_EQ(read_all(done), QByteArray("ab\0\0\0\0z\0", 8));

    const QString dropped = dir.filePath(QStringLiteral("dropped"));
    {
        // The object is destroyed without commit, so the uncommitted file must be removed even
        // after it was sized to 1 MiB.
        platform::OutputFile out;
        ASSERT_FALSE(out.create(dropped));
        ASSERT_FALSE(out.resize(1 << 20));  // a full-length file of holes must not stay
    }
    EXPECT_FALSE(QFile::exists(dropped));

    // Partial files keep their bytes under a name that says so, never over another one.
    const QString part = dir.filePath(QStringLiteral("part"));
    // A taken "part.partial" forces keep_partial to pick the next free name, " (2).partial".
    ASSERT_TRUE(write_file(part + QStringLiteral(".partial"), "older"));
    platform::OutputFile out;
    ASSERT_FALSE(out.create(part));
    ASSERT_FALSE(out.write("abc", 3));
    // keep_partial returns the name it actually used, so the test reads the bytes back from there.
    const QString kept = out.keep_partial();
    EXPECT_EQ(kept, part + QStringLiteral(" (2).partial"));
    EXPECT_EQ(read_all(kept), QByteArray("abc"));
    EXPECT_EQ(read_all(part + QStringLiteral(".partial")), QByteArray("older"));
    EXPECT_FALSE(QFile::exists(part));
}

TEST(OutputFile, FailuresSayWhy) {
    platform::OutputFile out;
    // The parent folders do not exist, so create fails with ENOENT; the message is the path, a
    // colon and the lowercase error text.
    const auto e = out.create(QStringLiteral("/no/such/folder/x"));
    EXPECT_EQ(e.code, ENOENT);
    EXPECT_EQ(e.message, QStringLiteral("/no/such/folder/x: no such file or directory"));
    EXPECT_FALSE(platform::make_folder(QStringLiteral("/proc/self/cannot/be")).message.isEmpty());
}

}  // namespace
