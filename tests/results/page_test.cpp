// The scan results page over disk images made at test time: FAT, NTFS and RAW scans
// that find deleted files, browsing, ticking, preview, recovery compared byte for byte,
// pause, stop, abandon, the deep-scan question, and saving and opening a scan file.

#include <gtest/gtest.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>

#include "carve/sample_image.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"
#include "fixtures/images.h"
#include "gui/gui_support.h"
#include "i18n/format.h"
#include "i18n/language.h"
#include "fixtures/held_device.h"
#include "results/recovery_window.h"
#ifdef KF_NTFS_FIXTURE_TOOL
#include "ntfs/ntfs_support.h"
#endif

using gui_test::answer;
using gui_test::box_answerer;

namespace {

// Builds numbered lines "word N\n" for N from 0 to lines - 1; text_bytes(2, "root") gives "root
// 0\nroot 1\n".
QByteArray text_bytes(int lines, const char* word) {
    QByteArray out;
    for (int i = 0; i < lines; ++i) out += QByteArray(word) + ' ' + QByteArray::number(i) + '\n';
    return out;
}

// Fills the buffer with a shift-and-xor sequence seeded from salt, keeping the low byte of the
// state at each step; the same size and salt always give the same bytes, so recovered copies can
// be compared with it.
QByteArray pattern(qsizetype size, uint32_t salt) {
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = salt * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

// Encodes a solid-colour image as PNG in memory; the default 100x50 is the size the preview test
// expects to see unscaled.
QByteArray png_bytes(int width = 100, int height = 50) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // An unreadable file yields an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the FAT image held before its files were deleted, by folder and name.
struct fat_file_s {
    const char* folder;
    const char* name;
    // The exact bytes written before the file was deleted, used to check recovery and previews.
    QByteArray content;
};

// Builds the three images once for the suite; ok becomes true only if every image, folder, write
// and delete step succeeded, and SetUp asserts it.
struct images_s {
    fixtures::image_dir dir;
    QString deleted;  // FAT16 with deleted files in DOCS, PICS, BIG and the root
    QString clean;    // FAT16 with nothing deleted
    QString blank;    // 2 GiB of nothing: a RAW scan that takes a while
    // Written in this order, then all deleted in the same order.
    std::vector<fat_file_s> files;
    bool ok = false;

    images_s() {
        // A 24 MiB FAT image; the clean one below is 16 MiB.
        deleted =
            dir.fat(QStringLiteral("deleted.img"), 24ull << 20, 16, 4, QStringLiteral("DATA"));
        clean = dir.fat(QStringLiteral("clean.img"), 16ull << 20, 16, 0, QStringLiteral("CLEAN"));
        blank = dir.sparse(QStringLiteral("blank.img"), 2ull << 30);
        // Leaves ok false and files empty when an image could not be made.
        if (deleted.isEmpty() || clean.isEmpty() || blank.isEmpty()) return;
        // NOTES.TXT opens with a byte-order mark that the preview must drop; EXACT.BIN is exactly
        // 5 MiB (5242880 bytes) and OVER.BIN one byte more, on either side of the preview limit.
        files = {
            {"DOCS", "REPORT.TXT", text_bytes(300, "report")},
            {"DOCS", "NOTES.TXT", "\xEF\xBB\xBFnotes \xC3\xA4\xC3\xB6\n"},
            {"PICS", "RED.PNG", png_bytes()},
            {"PICS", "WIDE.PNG", png_bytes(5000, 100)},
            {"", "ROOT.TXT", text_bytes(10, "root")},
            {"BIG", "EXACT.BIN", pattern(5242880, 1)},
            {"BIG", "OVER.BIN", pattern(5242881, 2)},
        };
        // Each later step is chained with &&, so after the first failure no further step runs and
        // ok stays false.
        ok = dir.fat_put(clean, QStringLiteral("::/KEEP.TXT"), "kept");
        for (const char* folder : {"::/DOCS", "::/PICS", "::/BIG"})
            ok = ok && dir.fat_mkdir(deleted, QString::fromLatin1(folder));
        for (const auto& f : files) {
            // A file with a folder gives "::/DOCS/REPORT.TXT"; one with an empty folder gives
            // "::/ROOT.TXT" with no extra slash.
            const QString target =
                QStringLiteral("::/%1%2%3")
                    .arg(QLatin1String(f.folder), QLatin1String(*f.folder ? "/" : ""),
                         QLatin1String(f.name));
            ok = ok && dir.fat_put(deleted, target, f.content);
        }
        // Deleting only after every file was written leaves all the contents on the image for the
        // scan to find.
        for (const auto& f : files) {
            const QString target =
                QStringLiteral("::/%1%2%3")
                    .arg(QLatin1String(f.folder), QLatin1String(*f.folder ? "/" : ""),
                         QLatin1String(f.name));
            ok = ok && dir.fat_delete(deleted, target);
        }
    }
    // Looks up original content by name; an unknown name returns an empty array.
    QByteArray content(const char* name) const {
        for (const auto& f : files)
            if (qstrcmp(f.name, name) == 0) return f.content;
        return {};
    }
};

// Each test gets a freshly built results page over attached images, with its dialogs replaced by
// lambdas that read fixture fields instead of asking the user.
class ResultsPageTest : public ::testing::Test {
protected:
    // Images, the temporary folder and the optional carving sample are made once per suite and
    // freed in reverse order in TearDownTestSuite.
    static void SetUpTestSuite() {
        images = new images_s;
        temp = new QTemporaryDir;
        // The optional stays empty when the sample cannot be made; the RAW save test then skips.
        sample = new std::optional<carve_test::sample_image>(
            carve_test::make_sample_image(temp->path()));
    }
    static void TearDownTestSuite() {
        delete sample;
        delete temp;
        delete images;
    }

    void SetUp() override {
        ASSERT_TRUE(images->ok) << "the FAT images could not be made";
        // A fresh catalog per test, filled before volumes are enumerated so that volume_list shows
        // every attached image.
        catalog = std::make_unique<gui_test::scoped_image_catalog>();
        ASSERT_FALSE(platform::attach_image(images->deleted));
        ASSERT_FALSE(platform::attach_image(images->clean));
        ASSERT_FALSE(platform::attach_image(images->blank));
        if (*sample) {
            ASSERT_FALSE(platform::attach_image((*sample)->image));
        }
        enumerate_volumes();
        disk_table_init();
        page = std::make_unique<recovery_window_c>(nullptr);
        // The page takes the folder and scan file from these fields, so a test sets chosen_folder
        // or scan_file before clicking; an empty chosen_folder acts as a cancelled choice.
        page->dialogs.choose_folder = [this](QWidget*) { return chosen_folder; };
        // Records every folder the page asks to open, so tests can check whether the destination
        // was opened after recovery.
        page->dialogs.open_folder = [this](const QString& f) { opened << f; };
        page->dialogs.save_file = [this](QWidget*) { return scan_file; };
        page->dialogs.open_file = [this](QWidget*) { return scan_file; };
        page->resize(800, 560);
        page->show();
        // Waiting until the window is exposed lets the header presses and repaints below reach a
        // shown widget.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }
    void TearDown() override {
        // Teardown runs in the reverse order of SetUp: the page goes before the disk table, and
        // the disk table before the catalog.
        page.reset();
        disk_table_shutdown();
        catalog.reset();
    }

    // Matches by prefix of device_name; with no match it returns an empty item, which callers
    // catch by asserting a non-empty name.
    volume_item_s volume_of(const QString& image) const {
        for (const auto& v : volume_list)
            if (v.device_name.startsWith(image)) return v;
        return {};
    }
    void wait_for_scan() {
        // Polls for at most 1200 times 50 ms, one minute, before reporting a hung scan.
        for (int i = 0; i < 1200 && page->scanning(); ++i) QTest::qWait(50);
        ASSERT_FALSE(page->scanning()) << "the scan did not end";
    }
    // From here on the disk table reads through a gate the test holds and releases.
    std::unique_ptr<fixtures::held_catalog> hold_reads() {
        // The disk table is shut down and started again after the wrapper exists, so that the new
        // table reads through the gate.
        auto held = std::make_unique<fixtures::held_catalog>(&platform::catalog());
        disk_table_shutdown();
        disk_table_init();
        return held;
    }
    void scan(const QString& image, bool raw) {
        const volume_item_s v = volume_of(image);
        ASSERT_FALSE(v.device_name.isEmpty());
        // begin_scan returns 0 when the scan was started.
        ASSERT_EQ(page->begin_scan(v, raw), 0);
        wait_for_scan();
    }
    // The tree index at a path such as "/DOCS".
    QModelIndex node(const QString& path) {
        // Starts at row 0 of the model and descends one path part at a time; "/" splits into
        // nothing and so gives the top node, and any missing part gives an invalid index.
        TreeModel* m = page->folder_model();
        QModelIndex at = m->index(0, 0);
        for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
            QModelIndex next;
            for (int r = 0; r < m->rowCount(at); ++r)
                if (m->index(r, 0, at).data().toString() == part) next = m->index(r, 0, at);
            if (!next.isValid()) return {};
            at = next;
        }
        return at;
    }
    void open_folder(const QString& path) {
        const QModelIndex at = node(path);
        ASSERT_TRUE(at.isValid()) << path.toStdString();
        // Emitting clicked drives the same handler a user click would, without depending on where
        // the row is drawn.
        emit page->tv_dirtree->clicked(at);
    }
    // A deleted short name has lost its first byte (and the reader may join the marker
    // byte with the next one); rows are found by the rest.
    int row_of(const QString& name) {
        // The first two characters are skipped in the comparison, so "REPORT.TXT" matches any
        // shown name that ends in "PORT.TXT"; -1 when no row matches.
        const auto& rows = page->row_list();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name.endsWith(name.mid(2))) return static_cast<int>(i);
        return -1;
    }
    QString shown_name(const QString& name) {
        const int r = row_of(name);
        // An empty string when no row matches.
        return r < 0 ? QString() : page->row_list()[static_cast<size_t>(r)].name;
    }
    void click_row(const QString& name, int column) {
        const int r = row_of(name);
        ASSERT_GE(r, 0) << name.toStdString();
        emit page->table()->clicked(page->file_model()->index(r, column));
    }
    void tick_all() {
        // A press near the left end of the header's viewport; the tests rely on it toggling the
        // header's check-all box.
        QTest::mousePress(page->header()->viewport(), Qt::LeftButton, {}, QPoint(5, 10));
    }
    // Runs Recover, answering its question, and waits for its one closing message.
    void recover(box_answerer& boxes) {
        // Exactly two new message boxes are expected: the confirm question and the closing report,
        // waited for up to 30 seconds.
        const size_t before = boxes.count();
        page->btn_recovery->click();
        for (int i = 0; i < 600 && (boxes.count() < before + 2 || page->copying()); ++i)
            QTest::qWait(50);
        ASSERT_EQ(boxes.count(), before + 2);
        // The confirm text is rebuilt from the ticked rows, their count and the sum of their
        // sizes, and compared with the first new box.
        const std::vector<recovery_item_s> ticked = page->ticked_items();
        uint64_t bytes = 0;
        for (const auto& r : ticked) bytes += r.size;
        EXPECT_EQ(boxes.seen()[before].text,
                  ui_text("recovery_confirm").arg(ticked.size()).arg(format_size(bytes)));
    }

    // Suite-wide data shared by every test and owned through these raw pointers.
    static inline images_s* images = nullptr;
    static inline QTemporaryDir* temp = nullptr;
    static inline std::optional<carve_test::sample_image>* sample = nullptr;
    std::unique_ptr<gui_test::scoped_image_catalog> catalog;
    std::unique_ptr<recovery_window_c> page;
    // A separate temporary folder per test for recovery destinations and scan files.
    QTemporaryDir out;
    QString chosen_folder;
    QString scan_file;
    QStringList opened;
};

TEST_F(ResultsPageTest, FatScanShowsFoldersAndTheirDeletedFiles) {
    scan(images->deleted, false);
    EXPECT_EQ(page->scan_kind(), kScanFat);
    ASSERT_TRUE(page->folder_model()->top_node());
    QStringList top;
    // The order of the children is not assumed, so the names are sorted before comparing.
    for (const TreeNode* n : page->folder_model()->top_node()->children) top << n->name;
    top.sort();
    EXPECT_EQ(top,
              (QStringList{QStringLiteral("BIG"), QStringLiteral("DOCS"), QStringLiteral("PICS")}));
    // Once the scan has finished, the pause button offers Start, and Stop and the filter button
    // are hidden.
    EXPECT_EQ(page->btn_pause->text(), ui_text("btn_start"));
    EXPECT_FALSE(page->btn_stop->isVisible());
    EXPECT_FALSE(page->btn_filter->isVisible());
    EXPECT_DOUBLE_EQ(page->bar().value(), 1.0);
    EXPECT_TRUE(page->progress_line().startsWith(ui_text("recovery_reading")));

    open_folder(QStringLiteral("/DOCS"));
    ASSERT_EQ(page->row_list().size(), 2u);
    ASSERT_GE(row_of(QStringLiteral("REPORT.TXT")), 0);
    const recovery_item_s& report =
        page->row_list()[static_cast<size_t>(row_of(QStringLiteral("REPORT.TXT")))];
    EXPECT_EQ(report.size, static_cast<uint64_t>(images->content("REPORT.TXT").size()));
    EXPECT_GT(report.date1, 0);
    open_folder(QStringLiteral("/"));
    EXPECT_GE(row_of(QStringLiteral("ROOT.TXT")), 0);
    // Only one row while three subfolders exist in the root: folders appear in the tree, not as
    // table rows.
    EXPECT_EQ(page->row_list().size(), 1u);
}

TEST_F(ResultsPageTest, ArrowKeysInTheCheckColumnTickTheNextRow) {
    scan(images->deleted, false);
    open_folder(QStringLiteral("/BIG"));
    ASSERT_EQ(page->row_list().size(), 2u);
    page->table()->setFocus();
    // The current cell is row 0 in the check column, so Down moves to row 1 and ticks it without
    // ticking row 0.
    page->table()->setCurrentIndex(page->file_model()->index(0, kColumnCheck));
    QTest::keyClick(page->table(), Qt::Key_Down);
    EXPECT_FALSE(page->row_list()[0].checked);
    EXPECT_TRUE(page->row_list()[1].checked);
    // Space toggles the current row, which clears the tick that Down had just set.
    QTest::keyClick(page->table(), Qt::Key_Space);
    EXPECT_FALSE(page->row_list()[1].checked);
}

TEST_F(ResultsPageTest, TicksStayWithTheirFilesAcrossFoldersAndAllAreRecovered) {
    scan(images->deleted, false);
    // Seven files were deleted, alongside three folders that are not counted.
    EXPECT_EQ(page->found_count(), static_cast<int64_t>(images->files.size()))
        << "files only, not folders";
    // The first folder with files is shown at once.
    EXPECT_FALSE(page->row_list().empty());

    open_folder(QStringLiteral("/DOCS"));
    // Both DOCS files, RED.PNG and ROOT.TXT: four ticked files spread over three folders.
    tick_all();
    open_folder(QStringLiteral("/PICS"));
    click_row(QStringLiteral("RED.PNG"), kColumnCheck);
    open_folder(QStringLiteral("/"));
    click_row(QStringLiteral("ROOT.TXT"), kColumnCheck);
    // Back in the first folder, refilled and sorted, its ticks are still there.
    open_folder(QStringLiteral("/DOCS"));
    // Sorting refills the rows, so the ticks must come from state kept for each file, not for each
    // row.
    page->on_sort_column(kColumnName);
    ASSERT_EQ(page->row_list().size(), 2u);
    for (const auto& r : page->row_list()) EXPECT_TRUE(r.checked) << r.name.toStdString();
    EXPECT_TRUE(page->header()->check_all_state);
    open_folder(QStringLiteral("/PICS"));
    EXPECT_TRUE(page->row_list()[static_cast<size_t>(row_of(QStringLiteral("RED.PNG")))].checked);
    EXPECT_FALSE(page->row_list()[static_cast<size_t>(row_of(QStringLiteral("WIDE.PNG")))].checked);

    // Keyed by shown name, which is also the name written to disk, so it can be looked up by the
    // matched file below.
    QHash<QString, int64_t> modified;
    for (const auto& r : page->ticked_items()) {
        EXPECT_GT(r.date1, 0);
        modified.insert(r.name, r.date1);
    }
    chosen_folder = out.filePath(QStringLiteral("three"));
    ASSERT_TRUE(QDir().mkpath(chosen_folder));
    box_answerer boxes(answer::ok);
    recover(boxes);
    EXPECT_EQ(boxes.seen()[0].text,
              ui_text("recovery_confirm")
                  .arg(4)
                  .arg(format_size(static_cast<uint64_t>(
                      images->content("REPORT.TXT").size() + images->content("NOTES.TXT").size() +
                      images->content("RED.PNG").size() + images->content("ROOT.TXT").size()))));
    EXPECT_EQ(boxes.last().text, ui_text("recovery_done").arg(4).arg(0));
    const QDir dest(chosen_folder);
    EXPECT_EQ(dest.entryList(QDir::Files).size(), 4);
    for (const char* name : {"REPORT.TXT", "NOTES.TXT", "RED.PNG", "ROOT.TXT"}) {
        const QStringList match =
            dest.entryList({QStringLiteral("*") + QString::fromLatin1(name).mid(2)}, QDir::Files);
        ASSERT_EQ(match.size(), 1) << name;
        EXPECT_EQ(read_file(dest.filePath(match[0])), images->content(name)) << name;
        // The modification time the scan found, not the time of the copy.
        EXPECT_EQ(QFileInfo(dest.filePath(match[0])).lastModified().toSecsSinceEpoch(),
                  modified.value(match[0]))
            << name;
    }
}

TEST_F(ResultsPageTest, FolderCheckBoxesTickEverythingBelowAndTheHeaderAgrees) {
    scan(images->deleted, false);
    TreeModel* tree = page->folder_model();
    const QModelIndex top = node(QStringLiteral("/"));
    const QModelIndex big = node(QStringLiteral("/BIG"));
    ASSERT_TRUE(big.isValid());
    // Folders in the tree carry their own check box.
    EXPECT_TRUE(tree->flags(big) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(tree->data(big, Qt::CheckStateRole).toInt(), Qt::Unchecked);

    open_folder(QStringLiteral("/BIG"));
    EXPECT_FALSE(page->header()->check_all_state) << "nothing ticked";
    // Every row ticked by hand ticks the header's box; one unticked clears it.
    click_row(QStringLiteral("EXACT.BIN"), kColumnCheck);
    EXPECT_FALSE(page->header()->check_all_state);
    // One of two files in BIG ticked gives a partly checked folder but leaves the header box
    // clear.
    EXPECT_EQ(tree->data(big, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    click_row(QStringLiteral("OVER.BIN"), kColumnCheck);
    EXPECT_TRUE(page->header()->check_all_state);
    EXPECT_EQ(tree->data(big, Qt::CheckStateRole).toInt(), Qt::Checked);
    // The top folder stays partly checked because the files outside BIG are not ticked.
    EXPECT_EQ(tree->data(top, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    click_row(QStringLiteral("OVER.BIN"), kColumnCheck);
    EXPECT_FALSE(page->header()->check_all_state);

    // The top folder's box ticks every file of the result, the table shown included.
    ASSERT_TRUE(tree->setData(top, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(page->ticked_items().size(), images->files.size());
    for (const auto& r : page->row_list()) EXPECT_TRUE(r.checked);
    EXPECT_TRUE(page->header()->check_all_state);
    ASSERT_TRUE(tree->setData(big, Qt::Unchecked, Qt::CheckStateRole));
    // Unticking BIG removes its two files: 7 - 2 = 5 stay ticked, and the BIG rows shown lose
    // their ticks.
    EXPECT_EQ(page->ticked_items().size(), images->files.size() - 2);
    for (const auto& r : page->row_list()) EXPECT_FALSE(r.checked);
    EXPECT_EQ(tree->data(top, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

    // An empty table never shows a ticked header box.
    page->clear_results();
    EXPECT_TRUE(page->row_list().empty());
    EXPECT_FALSE(page->header()->check_all_state);
    tick_all();
    EXPECT_FALSE(page->header()->check_all_state);
}

TEST_F(ResultsPageTest, LeavingDuringACopyStopsWithinTheFileWithoutWaiting) {
    auto held = hold_reads();
    scan(images->deleted, false);
    open_folder(QStringLiteral("/BIG"));
    tick_all();
    chosen_folder = out.filePath(QStringLiteral("big"));
    ASSERT_TRUE(QDir().mkpath(chosen_folder));
    // Closing the gate makes the copy's first read of the volume block until it is opened again.
    held->gate().close();
    box_answerer boxes(answer::ok);
    page->btn_recovery->click();
    // wait_held shows the copy thread is inside a read, so the abandon below lands in the middle
    // of a file.
    ASSERT_TRUE(held->gate().wait_held()) << "the copy never read the volume";
    ASSERT_TRUE(page->copying());
    // Leaving returns at once, with the copy still held inside its first file.
    page->abandon_scan();
    page->clear_results();
    EXPECT_TRUE(page->copying());
    // Once released, the copy sees it was abandoned and stops instead of going on to the second
    // file.
    held->gate().open();
    for (int i = 0; i < 1200 && (page->copying() || boxes.count() < 2); ++i) QTest::qWait(50);
    ASSERT_EQ(boxes.count(), 2u);
    // Two ticked files, none of them copied.
    EXPECT_EQ(boxes.last().text, ui_text("recovery_stopped").arg(0).arg(0).arg(2));
    EXPECT_EQ(QDir(chosen_folder).entryList(QDir::Files), QStringList())
        << "the file cut short was removed";
    EXPECT_TRUE(opened.isEmpty());
    // The scan method goes back to none only after the copy has ended, so the results stayed in
    // place while the copy still used them.
    EXPECT_EQ(page->scan_driver().method(), kScanNone) << "the results went once the copy ended";
}

TEST_F(ResultsPageTest, NamesFromTheDiskStayInsideTheFolder) {
    scan(images->deleted, false);
    open_folder(QStringLiteral("/DOCS"));
    ASSERT_FALSE(page->row_list().empty());
    const QString folder = out.filePath(QStringLiteral("inner"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A parent escape, a bare "..", a subfolder and an absolute path; each must be written as a
    // file inside the folder or not at all.
    for (const char* name : {"../escape.txt", "..", "a/b.txt", "/etc/passwd"}) {
        recovery_item_s row = page->row_list()[0];
        row.name = QString::fromLatin1(name);
        EXPECT_EQ(page->extract_item(QDir(folder), row), 0) << name;
    }
    EXPECT_FALSE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList())
        << "nothing written beside the folder";
}

TEST_F(ResultsPageTest, RecoveryWritesTickedFilesExactlyAndKeepsExistingOnes) {
    scan(images->deleted, false);
    open_folder(QStringLiteral("/DOCS"));
    {
        box_answerer warn(answer::ok);
        // With nothing ticked, the only box is the warning and no copy starts.
        page->btn_recovery->click();  // nothing ticked yet
        ASSERT_EQ(warn.count(), 1u);
        EXPECT_EQ(warn.last().text, ui_text("recovery_check_warning"));
    }

    chosen_folder = out.filePath(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(chosen_folder));
    {
        // A file already holding the name the recovery would use, which must stay untouched.
        QFile existing(QDir(chosen_folder).filePath(shown_name(QStringLiteral("REPORT.TXT"))));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("already here");
    }
    tick_all();
    for (const auto& r : page->row_list()) EXPECT_TRUE(r.checked);
    // Sorting while ticked keeps the ticks.
    page->on_sort_column(kColumnSize);
    for (const auto& r : page->row_list()) EXPECT_TRUE(r.checked);

    box_answerer boxes(answer::ok);
    recover(boxes);
    EXPECT_EQ(boxes.last().text, ui_text("recovery_done").arg(2).arg(0));
    const QDir dest(chosen_folder);
    const QString report = shown_name(QStringLiteral("REPORT.TXT"));
    EXPECT_EQ(read_file(dest.filePath(report)), QByteArray("already here"));
    // The copy gets " (2)" before the four-character extension: a 10-character "xxPORT.TXT"
    // becomes its first six characters followed by " (2).TXT".
    EXPECT_EQ(read_file(dest.filePath(report.left(report.size() - 4) + QStringLiteral(" (2).TXT"))),
              images->content("REPORT.TXT"));
    EXPECT_EQ(read_file(dest.filePath(shown_name(QStringLiteral("NOTES.TXT")))),
              images->content("NOTES.TXT"));
    // The destination is opened exactly once after a successful recovery.
    EXPECT_EQ(opened, QStringList{chosen_folder});
    EXPECT_TRUE(page->btn_recovery->isEnabled());
}

TEST_F(ResultsPageTest, RecoveryIntoAnUnusableFolderReportsEveryFailure) {
    scan(images->deleted, false);
    open_folder(QStringLiteral("/DOCS"));
    // A file where a folder should be: nothing can be created below it.
    chosen_folder = out.filePath(QStringLiteral("not-a-folder"));
    QFile blocker(chosen_folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tick_all();
    box_answerer boxes(answer::ok);
    recover(boxes);
    // Both ticked files fail, so the report reads 0 recovered and 2 failed, and the folder is not
    // opened.
    EXPECT_EQ(boxes.last().text, ui_text("recovery_done").arg(0).arg(2));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ResultsPageTest, CancelledFolderChoiceCopiesNothing) {
    scan(images->deleted, false);
    open_folder(QStringLiteral("/DOCS"));
    tick_all();
    // An empty folder name makes the folder dialog behave as cancelled.
    chosen_folder.clear();
    box_answerer boxes(answer::ok);
    page->btn_recovery->click();
    EXPECT_EQ(boxes.count(), 1u) << "only the question, no report";
    // No worker object exists, so no copy was started.
    EXPECT_EQ(page->recovery_worker(), nullptr);
}

TEST_F(ResultsPageTest, PreviewShowsPicturesAndTextUpToFiveMebibytes) {
    scan(images->deleted, false);
    open_folder(QStringLiteral("/PICS"));
    click_row(QStringLiteral("RED.PNG"), kColumnName);
    ASSERT_TRUE(page->preview_visible());
    // Smaller than the preview area, so shown at its own 100x50.
    EXPECT_EQ(page->preview_picture().size(), QSize(100, 50));
    // A picture larger than the area can show is decoded scaled down.
    click_row(QStringLiteral("WIDE.PNG"), kColumnName);
    ASSERT_TRUE(page->preview_visible());
    // Scaled to a width of 2048 with the same aspect: 100 * 2048 / 5000 = 40.96, so the height is
    // 41 within one pixel of rounding.
    EXPECT_EQ(page->preview_picture().width(), 2048);
    EXPECT_NEAR(page->preview_picture().height(), 41, 1);
    // A click in the name column does not tick.
    for (const auto& r : page->row_list()) EXPECT_FALSE(r.checked);

    open_folder(QStringLiteral("/DOCS"));
    EXPECT_FALSE(page->preview_visible()) << "a tree click removes the preview";
    // A click in the check column both ticks the row and shows its preview.
    click_row(QStringLiteral("NOTES.TXT"), kColumnCheck);
    ASSERT_TRUE(page->preview_visible());
    EXPECT_EQ(page->preview_text(), QStringLiteral("notes äö\n")) << "without the byte-order mark";
    EXPECT_TRUE(page->row_list()[static_cast<size_t>(row_of(QStringLiteral("NOTES.TXT")))].checked);

    // A long text scrolls in its view.
    click_row(QStringLiteral("REPORT.TXT"), kColumnName);
    ASSERT_TRUE(page->preview_view()->isVisible());
    // A maximum above zero means the 300 report lines do not fit and the view scrolls.
    EXPECT_GT(page->preview_view()->verticalScrollBar()->maximum(), 0);

    open_folder(QStringLiteral("/BIG"));
    // Opening a folder hides the text view along with the preview.
    EXPECT_FALSE(page->preview_view()->isVisible());
    click_row(QStringLiteral("EXACT.BIN"), kColumnName);
    EXPECT_TRUE(page->preview_visible());
    // Neither picture nor text: the first bytes as a hex dump.
    const QByteArray head = images->content("EXACT.BIN").left(16);
    // Offset 00000000, two spaces, then each byte as two lowercase hex digits and a space, with
    // one extra space after the eighth byte (i == 7).
    QString first_line = QStringLiteral("00000000  ");
    for (int i = 0; i < 16; ++i)
        first_line += QStringLiteral("%1 %2").arg(static_cast<uint8_t>(head[i]), 2, 16, QLatin1Char('0'))
                          .arg(i == 7 ? QStringLiteral(" ") : QString());
    EXPECT_TRUE(page->preview_text().startsWith(first_line)) << page->preview_text().left(80).toStdString();
    // One byte over 5 MiB: no preview is shown.
    click_row(QStringLiteral("OVER.BIN"), kColumnName);
    EXPECT_FALSE(page->preview_visible());
    page->repaint();  // painting a preview must not fail either way
}

TEST_F(ResultsPageTest, EmptyResultOffersADeepScanOfTheSameVolume) {
    // The box answerer says Yes to the deep-scan question, which starts the RAW scan.
    box_answerer boxes(answer::yes);
    scan(images->clean, false);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().text, ui_text("deep_scan_query"));
    // Yes started a RAW scan of the same volume at once.
    EXPECT_TRUE(page->raw_scan());
    EXPECT_EQ(page->scan_kind(), kScanRaw);
    EXPECT_TRUE(page->progress_line().startsWith(ui_text("raw_progress")));
    wait_for_scan();
    // A RAW scan that finds nothing asks nothing.
    EXPECT_EQ(boxes.count(), 1u);
    // The RAW scan ran on the same volume the FAT scan used.
    EXPECT_EQ(page->scanned_volume().device_name, volume_of(images->clean).device_name);
}

TEST_F(ResultsPageTest, StopKeepsQuietAndAbandonDiscards) {
    {
        box_answerer boxes(answer::no);
        ASSERT_EQ(page->begin_scan(volume_of(images->clean), false), 0);
        // Stop hides its own button at once, before the scan thread has ended.
        page->btn_stop->click();
        EXPECT_FALSE(page->btn_stop->isVisible());
        wait_for_scan();
        EXPECT_EQ(boxes.count(), 0u)
            << "a stopped scan that found nothing asks nothing"
            << (boxes.count() ? boxes.last().text.toStdString() : std::string());
    }
    {
        box_answerer boxes(answer::no);
        ASSERT_EQ(page->begin_scan(volume_of(images->deleted), false), 0);
        // abandon_scan and clear_results together drop the results even though the scan thread may
        // still be running.
        page->abandon_scan();
        page->clear_results();
        page->hide();
        // Joining the scan thread makes sure no late result arrives after the checks below.
        page->scanner()->wait();
        wait_for_scan();
        EXPECT_EQ(page->folder_model()->top_node(), nullptr);
        EXPECT_TRUE(page->row_list().empty());
        EXPECT_EQ(boxes.count(), 0u);
    }
}

TEST_F(ResultsPageTest, PauseResumeStop) {
    auto held = hold_reads();
    held->gate().close();
    ASSERT_EQ(page->begin_scan(volume_of(images->deleted), false), 0);
    // The first read is held at the gate, so the scan is still running when a second scan is
    // refused with -1.
    ASSERT_TRUE(held->gate().wait_held());
    EXPECT_EQ(page->begin_scan(volume_of(images->deleted), false), -1) << "one scan at a time";
    page->btn_pause->click();
    EXPECT_EQ(page->btn_pause->text(), ui_text("btn_resume"));
    EXPECT_EQ(page->scanner()->is_paused(), 1);
    // Released while paused, the scan must still wait rather than finish.
    held->gate().open();
    EXPECT_TRUE(page->scanning()) << "a paused scan waits";
    page->btn_pause->click();
    EXPECT_EQ(page->btn_pause->text(), ui_text("btn_pause"));
    EXPECT_EQ(page->scanner()->is_paused(), 0);
    wait_for_scan();
    EXPECT_EQ(page->scan_driver().end(), scan_end::completed) << "the scan went on to the end";
    EXPECT_TRUE(node(QStringLiteral("/DOCS")).isValid());

    // Stopped half-way, a deep scan shows how far it got, not the whole volume.
    held->gate().close();
    ASSERT_EQ(page->begin_scan(volume_of(images->deleted), false), 0);
    ASSERT_TRUE(held->gate().wait_held());
    page->btn_pause->click();
    page->btn_stop->click();
    held->gate().open();
    wait_for_scan();
    // After a stop the pause button offers Start again.
    EXPECT_EQ(page->btn_pause->text(), ui_text("btn_start"));
    EXPECT_EQ(page->scan_driver().end(), scan_end::stopped);
    EXPECT_LT(page->bar().value(), 1.0);
}

TEST_F(ResultsPageTest, StartScansAgainFromTheBeginning) {
    box_answerer boxes(answer::no);
    scan(images->deleted, false);
    open_folder(QStringLiteral("/DOCS"));
    EXPECT_FALSE(page->row_list().empty());
    EXPECT_EQ(page->btn_pause->text(), ui_text("btn_start"));
    // Start on finished results clears rows and tree first, then scans again with Stop shown.
    page->btn_pause->click();
    EXPECT_TRUE(page->row_list().empty());
    EXPECT_EQ(page->folder_model()->top_node(), nullptr);
    EXPECT_TRUE(page->btn_stop->isVisibleTo(page.get()));
    wait_for_scan();
    EXPECT_TRUE(node(QStringLiteral("/DOCS")).isValid());
}

TEST_F(ResultsPageTest, RefusesFileSystemsWithoutAScanner) {
    volume_item_s exfat = volume_of(images->clean);
    // Only the file-system label is changed; the image underneath is still FAT.
    exfat.file_system = QStringLiteral("exFAT");
    {
        box_answerer told(answer::ok);
        // No scanner for the label: begin_scan returns -1 after one message, and no scan starts.
        EXPECT_EQ(page->begin_scan(exfat, false), -1);
        ASSERT_EQ(told.count(), 1u) << "the user learns why nothing happens";
        EXPECT_EQ(told.last().text, ui_text("scan_no_scanner").arg(QStringLiteral("exFAT")));
    }
    EXPECT_FALSE(page->scanning());
    volume_item_s fat32 = volume_of(images->clean);
    // A FAT32 label on a FAT16 image still selects the FAT scanner.
    fat32.file_system = QStringLiteral("FAT32");
    box_answerer boxes(answer::no);
    ASSERT_EQ(page->begin_scan(fat32, false), 0);
    EXPECT_EQ(page->scan_kind(), kScanFat);
    wait_for_scan();
}

TEST_F(ResultsPageTest, UnreadableVolumeSaysWhyAndAsksNothingMore) {
    volume_item_s wrong = volume_of(images->clean);
    wrong.file_system = QStringLiteral("NTFS");  // FAT inside: the NTFS reader refuses it
    volume_item_s gone = volume_of(images->clean);
    // A volume path inside the empty test folder, so the device cannot be opened.
    gone.volume_name = out.filePath(QStringLiteral("gone.img@0/"));
    struct {
        const char* name;
        volume_item_s volume;
        QString says;
    } const cases[] = {
        {"no NTFS inside", wrong,
         ui_text("volume_unreadable").arg(ui_text("reason_not_recognised").arg(QStringLiteral("NTFS")))},
        {"device gone", gone, ui_text("volume_unreadable").section(u'%', 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box_answerer boxes(answer::yes);
        // begin_scan still returns 0: the failure comes later as a message and not as a refused
        // start.
        ASSERT_EQ(page->begin_scan(c.volume, false), 0) << "the page shows and says why";
        // Waits up to one minute for the failure box to appear before waiting for the scan to end.
        for (int i = 0; i < 1200 && boxes.count() == 0; ++i) QTest::qWait(50);
        wait_for_scan();
        ASSERT_EQ(boxes.count(), 1u) << "no deep-scan question after a failure";
        EXPECT_TRUE(boxes.last().text.startsWith(c.says)) << boxes.last().text.toStdString();
        // The page's failure line holds the same text as the box.
        EXPECT_EQ(page->failure_line(), boxes.last().text);
        EXPECT_FALSE(page->raw_scan());
    }
}

TEST_F(ResultsPageTest, RawScanSavesAndReopensItsResults) {
    if (!*sample) GTEST_SKIP() << "the carving sample image could not be made";
    const carve_test::sample_image& s = **sample;
    scan(s.image, true);
    ASSERT_TRUE(page->folder_model()->top_node());
    const int types = static_cast<int>(page->folder_model()->top_node()->children.size());
    ASSERT_GT(types, 0);
    EXPECT_TRUE(page->btn_filter->isVisibleTo(page.get()));
    const size_t hits = page->raw().hits().size();

    // The page appends ".sav", so the test adds it too before checking the file.
    scan_file = out.filePath(QStringLiteral("scan"));  // ".sav" is added
    page->btn_filter->click();
    scan_file += QStringLiteral(".sav");
    // Records, then the identity section (16 + 52 bytes for an image) and the footer.
    EXPECT_EQ(QFileInfo(scan_file).size(), static_cast<qint64>(256 + 32 * hits + 16 + 52 + 16));
    // Saving onto it again asks first; No keeps the file as it was, Yes replaces it.
    QFile::resize(scan_file, 300);
    {
        box_answerer no(answer::no);
        page->btn_filter->click();
        ASSERT_EQ(no.count(), 1u);
        EXPECT_EQ(no.last().text, ui_text("scan_file_replace").arg(QDir::toNativeSeparators(scan_file)));
        EXPECT_EQ(QFileInfo(scan_file).size(), 300);
    }
    {
        box_answerer yes(answer::yes);
        page->btn_filter->click();
        ASSERT_EQ(yes.count(), 1u);
        EXPECT_EQ(QFileInfo(scan_file).size(), static_cast<qint64>(256 + 32 * hits + 16 + 52 + 16));
    }

    page->clear_results();
    EXPECT_EQ(page->folder_model()->top_node(), nullptr);
    // Loading restores the same number of type folders; results loaded from a file show neither
    // Pause nor the save button.
    ASSERT_EQ(page->load_scan_file(), 0);
    ASSERT_TRUE(page->folder_model()->top_node());
    EXPECT_EQ(static_cast<int>(page->folder_model()->top_node()->children.size()), types);
    EXPECT_FALSE(page->btn_pause->isVisibleTo(page.get()));
    EXPECT_FALSE(page->btn_filter->isVisibleTo(page.get()));

    // Recover every hit of the first type and compare with the files placed in the image.
    emit page->tv_dirtree->clicked(
        page->folder_model()->index(0, 0, page->folder_model()->index(0, 0)));
    ASSERT_FALSE(page->row_list().empty());
    tick_all();
    chosen_folder = out.filePath(QStringLiteral("raw"));
    ASSERT_TRUE(QDir().mkpath(chosen_folder));
    box_answerer boxes(answer::ok);
    recover(boxes);
    EXPECT_EQ(boxes.last().text, ui_text("recovery_done").arg(page->row_list().size()).arg(0));
    int compared = 0;
    for (const auto& row : page->row_list()) {
        // row.item_id is the index of the row's hit in the RAW hits list.
        const raw_hit_s& hit = page->raw().hits()[static_cast<size_t>(row.item_id)];
        for (const auto& f : s.files) {
            // Only hits that match a placed file by offset and size are compared; the count
            // checked below makes sure at least one was.
            if (f.offset != hit.offset || f.size != hit.size) continue;
            EXPECT_EQ(read_file(QDir(chosen_folder).filePath(row.name)), s.original(f))
                << row.name.toStdString();
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST_F(ResultsPageTest, BrokenOrCancelledScanFilesLeaveThePageEmpty) {
    scan_file.clear();
    box_answerer boxes(answer::ok);
    // An empty scan_file acts as a cancelled open: -1 and no message.
    EXPECT_EQ(page->load_scan_file(), -1);
    EXPECT_EQ(boxes.count(), 0u) << "cancelling says nothing";
    scan_file = out.filePath(QStringLiteral("junk.sav"));
    {
        QFile f(scan_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
    }
    // 100 bytes of junk are refused with a single message, and the page stays empty.
    EXPECT_EQ(page->load_scan_file(), -1);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().text,
              ui_text("scan_file_not_scan_file").arg(QDir::toNativeSeparators(scan_file)));
    EXPECT_EQ(page->folder_model()->top_node(), nullptr);
    // A disk image has a scan file's length; its boot sector is no device path.
    scan_file = images->deleted;
    EXPECT_EQ(page->load_scan_file(), -1);
    ASSERT_EQ(boxes.count(), 2u);
    EXPECT_EQ(boxes.last().text,
              ui_text("scan_file_not_scan_file").arg(QDir::toNativeSeparators(scan_file)));
}

#ifdef KF_NTFS_FIXTURE_TOOL
TEST_F(ResultsPageTest, NtfsScanRecoversDeletedFiles) {
    // An image of its own, built for this test and removed with dir.
    fixtures::image_dir dir;
    const QString image =
        dir.ntfs(QStringLiteral("ntfs.img"), 16ull << 20, 0, QStringLiteral("NT"));
    ASSERT_FALSE(image.isEmpty());
    // A 70000-byte pattern and 40 text lines, written to host files so they can be copied into the
    // image.
    const QByteArray a = ntfs_test::pattern(70000, 5), b = ntfs_test::text_lines(40);
    ASSERT_TRUE(ntfs_test::write_host_file(dir.path(QStringLiteral("a")), a));
    ASSERT_TRUE(ntfs_test::write_host_file(dir.path(QStringLiteral("b")), b));
    // Both files are written into /docs and then deleted, leaving their contents on the image for
    // the scan to find.
    ASSERT_TRUE(ntfs_test::apply(
        image,
        {{QStringLiteral("mkdir"), QStringLiteral("/docs")},
         {QStringLiteral("write"), QStringLiteral("/docs/a.bin"), dir.path(QStringLiteral("a"))},
         {QStringLiteral("write"), QStringLiteral("/docs/b.txt"), dir.path(QStringLiteral("b"))},
         {QStringLiteral("delete"), QStringLiteral("/docs/a.bin")},
         {QStringLiteral("delete"), QStringLiteral("/docs/b.txt")}}));
    ASSERT_FALSE(platform::attach_image(image));
    // Enumerating again adds the new image to volume_list so volume_of can find it.
    enumerate_volumes();
    scan(image, false);
    EXPECT_EQ(page->scan_kind(), kScanNtfs);
    open_folder(QStringLiteral("/docs"));
    ASSERT_EQ(page->row_list().size(), 2u);
    tick_all();
    chosen_folder = out.filePath(QStringLiteral("ntfs"));
    ASSERT_TRUE(QDir().mkpath(chosen_folder));
    box_answerer boxes(answer::ok);
    recover(boxes);
    EXPECT_EQ(boxes.last().text, ui_text("recovery_done").arg(2).arg(0));
    // The recovered files are read by their exact names, without the loss of a first character
    // seen on the FAT image.
    EXPECT_EQ(read_file(QDir(chosen_folder).filePath(QStringLiteral("a.bin"))), a);
    EXPECT_EQ(read_file(QDir(chosen_folder).filePath(QStringLiteral("b.txt"))), b);
}
#endif

}  // namespace
