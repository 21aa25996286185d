// The recovery worker on its own: only ticked rows, names made safe and distinct inside
// the folder, failures counted, and a copy of the rows taken at the start.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include "results/recovery_file.h"

namespace {

// Builds a row with just a name, an item id and the tick, ticked unless told otherwise.
recovery_item_s ticked(const QString& name, int64_t id, bool checked = true) {
    recovery_item_s r;
    r.name = name;
    r.item_id = id;
    r.checked = checked;
    return r;
}

TEST(RecoveryWorker, WritesEveryTickedRowUnderASafeDistinctName) {
    QTemporaryDir out;
    const QString folder = out.filePath(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<recovery_item_s> rows = {
        ticked(QStringLiteral("a.txt"), 1),
        ticked(QStringLiteral("a.txt"), 2),
        ticked(QStringLiteral("A.TXT"), 3),
        ticked(QStringLiteral("../escape.txt"), 4),
        ticked(QStringLiteral(".."), 5),
        ticked(QStringLiteral("x/y"), 6),
        ticked(QStringLiteral("skipped.txt"), 7, false),
        ticked(QStringLiteral("broken.bin"), 8),
    };
    QStringList written;
    recovery_file_c worker;
    // prepare takes the folder, the rows and a writer called with each row and its target path; 0
    // means success, -1 failure. Row 8 fails before anything is recorded.
    worker.prepare(QDir(folder), rows, [&](const recovery_item_s& row, const QString& path) {
        if (row.item_id == 8) return -1;
        written << path;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return -1;
        f.write(QByteArray::number(row.item_id));
        return 0;
    });
    // Changing the table after the start touches nothing the worker reads.
    rows.clear();
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    // total counts the seven ticked rows and skips the unticked one. broken.bin is the one
    // failure.
    EXPECT_EQ(worker.total(), 7);
    EXPECT_EQ(worker.done(), 7);
    EXPECT_EQ(worker.recovered(), 6);
    EXPECT_EQ(worker.failed(), 1);
    ASSERT_EQ(written.size(), 6);
    // Every path sits directly in folder, including those made from "../escape.txt", ".." and
    // "x/y".
    for (const QString& p : written) {
        EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(folder).absoluteFilePath())
            << p.toStdString();
        EXPECT_NE(QFileInfo(p).fileName(), QStringLiteral(".."));
    }
    // Both a.txt survive; the destination may fold case, so A.TXT is a third name.
    EXPECT_EQ(QFileInfo(written[0]).fileName(), QStringLiteral("a.txt"));
    // A duplicate name gets " (2)" before the extension.
    EXPECT_EQ(QFileInfo(written[1]).fileName(), QStringLiteral("a (2).txt"));
    EXPECT_NE(QFileInfo(written[2]).fileName().toLower(), QStringLiteral("a.txt"));
    // Nothing is written into dest's parent.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 0) << "nothing beside the folder";
}

TEST(RecoveryWorker, StopCountsTheRestAsNotAttempted) {
    QTemporaryDir out;
    std::vector<recovery_item_s> rows;
    for (int i = 0; i < 50; ++i) rows.push_back(ticked(QStringLiteral("f%1").arg(i), i));
    recovery_file_c worker;
    // Atomic because the writer runs on the worker's thread while the test reads calls.
    std::atomic<int> calls{0};
    worker.prepare(QDir(out.path()), rows, [&](const recovery_item_s&, const QString&) {
        if (++calls == 3) worker.request_stop();
        return 0;
    });
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(worker.recovered(), 3);
    EXPECT_EQ(worker.failed(), 0);
    // The stop is requested during the third call. That row still counts as recovered, no fourth
    // call follows, and the other 47 rows are not attempted.
    EXPECT_EQ(worker.not_attempted(), 47);

    // A file cut short by the stop is removed and is not counted as failed.
    recovery_file_c cut;
    // The writer leaves a partial file, requests a stop and returns -1. The worker counts this row
    // as not attempted and deletes the file.
    cut.prepare(QDir(out.path()), {ticked(QStringLiteral("half.bin"), 1)},
                [&](const recovery_item_s&, const QString& path) {
                    QFile f(path);
                    if (!f.open(QIODevice::WriteOnly)) return -1;
                    f.write("part");
                    cut.request_stop();
                    return -1;
                });
    cut.start();
    ASSERT_TRUE(cut.wait(10000));
    EXPECT_EQ(cut.recovered(), 0);
    EXPECT_EQ(cut.failed(), 0);
    EXPECT_EQ(cut.not_attempted(), 1);
    EXPECT_FALSE(QFile::exists(QDir(out.path()).filePath(QStringLiteral("half.bin"))));
}

TEST(RecoveryWorker, CopyFileCopiesWholeFilesAndFailsOnBadPaths) {
    QTemporaryDir dir;
    // 307217 bytes, not a multiple of 1024, so a trailing partial block must be copied too. The
    // i*7 pattern makes moved or repeated blocks show up in the compare.
    QByteArray big(300 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const QString source = dir.filePath(QStringLiteral("src.bin"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(big);
    }
    const QString target = dir.filePath(QStringLiteral("dst.bin"));
    ASSERT_EQ(copy_file(source, target), 0);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), big);
    EXPECT_EQ(copy_file(dir.filePath(QStringLiteral("missing")), target), -1);
    // A missing source, or a target folder that does not exist, returns -1.
    EXPECT_EQ(copy_file(source, dir.filePath(QStringLiteral("no/such/folder/x"))), -1);
}

}  // namespace

namespace {

TEST(SameVolumeCheck, ComparesTheFoldersDeviceAndMountWithTheVolume) {
    QTemporaryDir dir;
    const QStorageInfo storage(dir.path());
    ASSERT_TRUE(storage.isValid());
    auto volume = [](const QString& device, const QString& path) {
        volume_item_s v;
        v.device_name = device;
        v.path = path;
        return v;
    };
    struct {
        volume_item_s v;
        bool same;
    } const cases[] = {
        {volume(QString::fromLocal8Bit(storage.device()), QStringLiteral("/somewhere/else")), true},
        {volume(QStringLiteral("/dev/kf-no-such-device"), storage.rootPath()), true},
        {volume(QStringLiteral("/dev/kf-no-such-device"), QStringLiteral("/dev/kf-no-such-device")),
         false},
        // A disk image's volume: its bytes are in a file, not under any folder.
        {volume(dir.filePath(QStringLiteral("disk.img@1")),
                dir.filePath(QStringLiteral("disk.img@1"))),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder_on_volume(dir.path(), c.v), c.same)
            << c.v.device_name.toStdString() << " " << c.v.path.toStdString();
}

}  // namespace
