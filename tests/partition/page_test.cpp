// The partition page over a disk image whose partition table was wiped: the search
// lists what it finds, Stop and Start, Repair behind its question, and the message that
// says where the old boot sector went.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "fixtures/images.h"
#include "gui/gui_support.h"
#include "i18n/language.h"
#include "partition/partition_window.h"

using gui_test::answer;
using gui_test::box_answerer;

namespace {

// Says Yes to a question and OK to a message, recording each text.
class yes_and_ok {
public:
    // A 5 ms timer keeps firing while a box's own event loop runs, so each QMessageBox shown is
    // answered in turn; texts keeps them in the order seen.
    yes_and_ok() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            texts << box->text();
            // A question has a Yes button and is accepted; a plain message has only OK.
            QAbstractButton* b = box->button(QMessageBox::Yes);
            (b ? b : box->button(QMessageBox::Ok))->click();
        });
        timer.start(5);
    }
    QStringList texts;

private:
    QTimer timer;
};

// The tools live in sbin folders that a user's PATH may lack; the bare name is left for PATH to
// resolve.
QString tool(const QString& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/"})
        if (QFileInfo::exists(QLatin1String(dir) + name)) return QLatin1String(dir) + name;
    return name;
}

// An empty array when the file cannot be opened or the offset cannot be reached.
QByteArray read_at(const QString& image, qint64 offset, qint64 length) {
    QFile f(image);
    return f.open(QIODevice::ReadOnly) && f.seek(offset) ? f.read(length) : QByteArray();
}

// True only if the whole of bytes was written.
bool write_at(const QString& image, qint64 offset, const QByteArray& bytes) {
    QFile f(image);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

// Runs sfdisk -J and returns its partitions list; a failed run or a disk without a table gives an
// empty array.
QJsonArray sfdisk_partitions(const QString& disk) {
    const auto out = fixtures::run(tool(QStringLiteral("sfdisk")), {QStringLiteral("-J"), disk});
    if (!out) return {};
    return QJsonDocument::fromJson(*out)
        .object()[QStringLiteral("partitiontable")]
        .toObject()[QStringLiteral("partitions")]
        .toArray();
}

// 120 MiB: FAT32 of 40 MiB at sector 2048 and NTFS of 60 MiB after it; then the table
// is wiped (boot code and disk signature stay).
struct lost_table_disk {
    // Each member must be declared in this order, since the constructor uses dir for every image
    // it makes.
    fixtures::image_dir dir;
    QString disk;
    bool ok = false;
    // 81920 sectors are 40 MiB; the NTFS starts at 2048 + 81920 = 83968 and its 122880 sectors, 60
    // MiB, end at 206847, within the 245760 sectors of the disk.
    static constexpr qint64 kFatStart = 2048, kFatSectors = 81920, kNtfsStart = 83968,
                            kNtfsSectors = 122880;

    // The FAT32 and NTFS are made as separate images, placed at their starts, and the table
    // written by sfdisk is then cleared: its 64 bytes at 446 are the four entries.
    lost_table_disk() {
        disk = dir.sparse(QStringLiteral("disk.img"), 120 << 20);
        const QString fat =
            dir.fat(QStringLiteral("fat.img"), kFatSectors * 512, 32, 1, QStringLiteral("LOST"));
        const QString ntfs = dir.sparse(QStringLiteral("ntfs.img"), kNtfsSectors * 512);
        // The OEM name Windows writes, in the boot sector and its copy, as the search expects.
        for (qint64 copy : {0, 6}) write_at(fat, copy * 512 + 3, QByteArray("MSWIN4.1"));
        // ok stays false when any step fails; the chain stops at the first failure.
        ok =
            !disk.isEmpty() && !fat.isEmpty() && !ntfs.isEmpty() &&
            dir.partition(disk, QStringLiteral("dos"),
                          QStringLiteral("2048,81920,c,*\n83968,122880,7\n")) &&
            fixtures::run(tool(QStringLiteral("mkntfs")),
                          {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-Q"),
                           QStringLiteral("-p"), QString::number(kNtfsStart), QStringLiteral("-H"),
                           QStringLiteral("255"), QStringLiteral("-S"), QStringLiteral("63"), ntfs})
                .has_value() &&
            dir.place(disk, fat, kFatStart * 512) && dir.place(disk, ntfs, kNtfsStart * 512) &&
            write_at(disk, 446, QByteArray(64, '\0'));
    }
};

// The fixture members are built before SetUp runs, so d's image exists by then and SetUp only
// checks d.ok.
class PartitionPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* t : {"sfdisk", "mkfs.fat", "mkntfs"})
            if (!fixtures::have_tool(QString::fromLatin1(t)))
                GTEST_SKIP() << t << " is not installed";
        // SetUp asserts that sfdisk sees no partitions, which proves the table was wiped.
        ASSERT_TRUE(d.ok) << "the disk image could not be made";
        ASSERT_TRUE(sfdisk_partitions(d.disk).isEmpty());
        drive.path = d.disk;
        drive.size = 120 << 20;
        drive.geometry = std::make_shared<const platform::disk_geometry_s>(
            platform::default_geometry(120 << 20, 512));
        // The page saves backups into its own temporary folder, which the tests read afterwards.
        page = std::make_unique<partition_window_c>(nullptr);
        page->set_backup_folder(backups.path());
        page->resize(800, 560);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    // Polls up to 600 times every 50 ms, so a search gets about 30 seconds.
    void wait_for_search() {
        for (int i = 0; i < 600 && page->search().isRunning(); ++i) QTest::qWait(50);
        ASSERT_FALSE(page->search().isRunning());
        QTest::qWait(50);  // the queued finished() and partition_found()
    }
    // The rows as shown, the header row left out.
    std::vector<partition_item_s> shown() {
        std::vector<partition_item_s> out;
        auto* m = page->lv_volumes->model();
        for (int r = 1; r < m->rowCount(); ++r)
            out.push_back(m->index(r, 0).data().value<partition_item_s>());
        return out;
    }

    lost_table_disk d;
    drive_item_s drive;
    QTemporaryDir backups;
    // Members are destroyed in reverse, so the page goes before the image and backup folders it
    // uses.
    std::unique_ptr<partition_window_c> page;
};

// A search of the wiped disk must list the FAT32 and NTFS at their starts, and Repair must ask
// first, write the table and save the old sector 0.
TEST_F(PartitionPageTest, SearchListsThePartitionsAndRepairWritesThemBack) {
    ASSERT_EQ(page->start_search(drive), 0);
    {
        // Repair does nothing while the search runs.
        box_answerer boxes(answer::yes);
        // While the search runs the click must open no box at all.
        page->btn_repair->click();
        EXPECT_EQ(boxes.count(), 0u);
    }
    wait_for_search();
    const auto found = shown();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].file_system, QStringLiteral("FAT32"));
    EXPECT_EQ(found[0].start_sector, static_cast<uint64_t>(d.kFatStart));
    EXPECT_EQ(found[1].file_system, QStringLiteral("NTFS"));
    EXPECT_EQ(found[1].start_sector, static_cast<uint64_t>(d.kNtfsStart));
    EXPECT_EQ(page->btn_stop->text(), ui_text("btn_start"));
    EXPECT_EQ(progress_bar_c::caption(page->bar().value()), QStringLiteral("100%"));

    const QByteArray before = read_at(d.disk, 0, 512);
    {
        box_answerer boxes(answer::no);
        page->btn_repair->click();
        ASSERT_EQ(boxes.count(), 1u);
        // The question names the drive and shows the table it will write.
        EXPECT_TRUE(boxes.last().text.contains(QDir::toNativeSeparators(d.disk))) << boxes.last().text.toStdString();
        // The question lists the new entries; 0x0c 2048– is the FAT32 entry, and the dash is an en
        // dash.
        EXPECT_TRUE(boxes.last().text.contains(QStringLiteral("+ 0x0c 2048–"))) << boxes.last().text.toStdString();
        EXPECT_EQ(read_at(d.disk, 0, 512), before) << "No writes nothing";
    }
    yes_and_ok boxes;
    page->btn_repair->click();
    // With Yes the page shows two boxes: the question, then the message naming the backup.
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[0].contains(QDir::toNativeSeparators(d.disk)));
    const QString backup = page->last_backup();
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_EQ(boxes.texts[1],
              ui_text("partition_backup_saved").arg(QDir::toNativeSeparators(backup)));
    // The backup begins with the sector 0 that was on the disk before the repair.
    EXPECT_EQ(read_at(backup, 0, 512), before);
    const QJsonArray table = sfdisk_partitions(d.disk);
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table[0].toObject()[QStringLiteral("start")].toInteger(), d.kFatStart);
    EXPECT_EQ(table[0].toObject()[QStringLiteral("size")].toInteger(), d.kFatSectors);
    EXPECT_EQ(table[1].toObject()[QStringLiteral("start")].toInteger(), d.kNtfsStart);
}

// Stop must block until the search thread has ended, and a second click starts a fresh search with
// an empty list.
TEST_F(PartitionPageTest, StopFreezesAndStartSearchesAgainFromTheStart) {
    page->start_search(drive);
    page->btn_stop->click();
    EXPECT_FALSE(page->search().isRunning()) << "Stop waits for the search to end";
    EXPECT_EQ(page->btn_stop->text(), ui_text("btn_start"));
    // The thread has ended: once the finds it posted are delivered, nothing moves.
    QCoreApplication::sendPostedEvents();
    const size_t frozen = shown().size();
    const double value = page->bar().value();
    page->on_timer();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(shown().size(), frozen);
    EXPECT_EQ(page->bar().value(), value);

    page->btn_stop->click();
    EXPECT_EQ(page->btn_stop->text(), ui_text("btn_stop"));
    EXPECT_TRUE(shown().empty()) << "a new search starts with an empty list";
    wait_for_search();
    EXPECT_EQ(shown().size(), 2u);
}

// First a blank 4 MiB image, where nothing is found, then the real disk with a backup folder that
// cannot be made.
TEST_F(PartitionPageTest, RepairFailuresAreReported) {
    // Nothing found: nothing to write, and no question.
    QTemporaryDir empty_dir;
    const QString blank = empty_dir.filePath(QStringLiteral("blank.img"));
    {
        QFile f(blank);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(4 << 20);
    }
    drive_item_s empty = drive;
    empty.path = blank;
    empty.size = 4 << 20;
    page->start_search(empty);
    wait_for_search();
    EXPECT_TRUE(shown().empty());
    {
        box_answerer boxes(answer::ok);
        // With nothing found there is no question: a single OK box says so.
        page->btn_repair->click();
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.last().text, ui_text("partition_none_found"));
    }
    // A backup that cannot be written: the drive is left alone and the box says so.
    page->start_search(drive);
    wait_for_search();
    const QByteArray before = read_at(d.disk, 0, 512);
    // A folder under /proc cannot be created, so no backup can be saved and the disk must stay as
    // it was.
    page->set_backup_folder(QStringLiteral("/proc/no-such-folder"));
    yes_and_ok boxes;
    page->btn_repair->click();
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[1].startsWith(ui_text("partition_repair_failed")));
    EXPECT_EQ(read_at(d.disk, 0, 512), before);
}

// Captions cut to whole percent and clamp: 0.999 shows 99%, -1.0 shows 0% and 2.0 shows 100%.
TEST(ProgressBar, CaptionCutsToWholePercent) {
    struct {
        double value;
        const char* text;
    } const cases[] = {{0.0, "0%"}, {0.999, "99%"}, {1.0, "100%"}, {-1.0, "0%"}, {2.0, "100%"}};
    for (const auto& c : cases)
        EXPECT_EQ(progress_bar_c::caption(c.value), QLatin1String(c.text)) << c.value;
}

}  // namespace
