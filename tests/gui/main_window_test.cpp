// The main window: start-up gate, page navigation by every button and top button, the
// back and quit questions, selection warnings, the language switch, disk images.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"
#include "fixtures/held_device.h"
#include "fixtures/images.h"
#include "gui_support.h"
#include "i18n/language.h"
#include "i18n/settings.h"
#include "pages/drive_window.h"
#include "pages/volume_window.h"
#include "shell/home_window.h"
#include "shell/main_window.h"
#include "partition/partition_window.h"
#include "results/recovery_window.h"
#include "shell/startup.h"

using gui_test::answer;
using gui_test::box_answerer;
using gui_test::click_at;

namespace {

// A 64 MiB disk image: FAT16 "DATA", NTFS "PHOTOS" and a partition without a file system.
class disk_image {
public:
    // The partition table places FAT16 (type 6) at sector 2048 for 32768 sectors, which is 16 MiB.
    // NTFS (type 7) follows at 34816 = 2048 + 32768 for 49152 sectors, which is 24 MiB. Type 83
    // follows at 83968 for 20480 sectors. The file-system images are written at byte offsets 2048
    // × 512 = 1,048,576 and 34816 × 512 = 17,825,792. ok is true only if every step succeeded.
    disk_image() {
        path = dir.sparse(QStringLiteral("disk.img"), 64ull << 20);
        const QString fat =
            dir.fat(QStringLiteral("p1.img"), 16ull << 20, 16, 0, QStringLiteral("DATA"));
        const QString ntfs =
            dir.ntfs(QStringLiteral("p2.img"), 24ull << 20, 0, QStringLiteral("PHOTOS"));
        ok = !path.isEmpty() && !fat.isEmpty() && !ntfs.isEmpty() &&
             dir.partition(path, QStringLiteral("dos"),
                           QStringLiteral("2048,32768,6\n34816,49152,7\n83968,20480,83\n")) &&
             dir.place(path, fat, 2048ull * 512) && dir.place(path, ntfs, 34816ull * 512);
    }
    fixtures::image_dir dir;
    QString path;
    bool ok = false;
};

class MainWindowTest : public ::testing::Test {
protected:
    // One image per suite, shared by every test, so no test may change it.
    static void SetUpTestSuite() { image = new disk_image; }
    static void TearDownTestSuite() {
        delete image;
        image = nullptr;
    }

    // The catalog member already exists when SetUp runs, so the held_catalog wraps the image
    // catalog. init_ready is cleared so that start_up can check that the signal set it.
    void SetUp() override {
        ASSERT_TRUE(image->ok) << "the disk image could not be made";
        init_ready = false;
        held = std::make_unique<fixtures::held_catalog>(&platform::catalog());
        window = std::make_unique<main_window_c>();
        // No file dialog may block a test.
        window->recovery_page()->dialogs.open_file = [](QWidget*) { return QString(); };
        window->resize(800, 600);
        window->show();
        // Clicks and isVisible checks need a window that is really exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // Opening the gate first lets any held scan or search finish before the window is
        // destroyed.
        held->gate().open();
        window.reset();
        held.reset();
        init_ready = false;
    }

    // Lets a scan started from the volume page end and its end be handled.
    void wait_for_scan() {
        // Waits at most 600 × 100 ms, which is 60 seconds.
        for (int i = 0; i < 600 && window->recovery_page()->scanning(); ++i) QTest::qWait(100);
        EXPECT_FALSE(window->recovery_page()->scanning());
    }
    // Starts a FAT scan whose reads are held: a scan that runs until release_scan().
    void start_held_scan() {
        // If a held scan is already running, it is reused, so the loops below can call this on
        // every pass.
        if (window->recovery_page()->scanning()) return;
        held->gate().close();
        // Index 0 pairs with the header row of the volume list, so the search starts at 1.
        for (size_t i = 1; i < volume_list.size(); ++i) {
            if (!volume_list[i].file_system.startsWith(QLatin1String("FAT"))) continue;
            ASSERT_EQ(window->recovery_page()->begin_scan(volume_list[i], false), 0);
            // The scan is taken as running only once one of its reads is blocked at the gate.
            ASSERT_TRUE(held->gate().wait_held());
            return;
        }
        FAIL() << "no FAT volume to scan";
    }
    // Ends a held scan (abandoning it when nobody did) and waits for its end.
    void release_scan() {
        // Abandoning first and then opening the gate lets the blocked reads return, so scanning()
        // can turn false.
        window->recovery_page()->abandon_scan();
        held->gate().open();
        wait_for_scan();
    }

    // Runs the start-up worker to its end and delivers its signal.
    void start_up(bool with_image = true) {
        if (with_image) {
            // attach_image is expected to return false when it succeeds.
            ASSERT_FALSE(platform::attach_image(image->path));
        }
        init_c worker;
        // The worker signals from its own thread, so delivery is queued. processEvents then runs
        // on_init_finished, which must set init_ready.
        QObject::connect(&worker, &init_c::init_finished, window.get(),
                         &main_window_c::on_init_finished);
        worker.start();
        ASSERT_TRUE(worker.wait(60000));
        QCoreApplication::processEvents();
        ASSERT_TRUE(init_ready);
    }
    int page() const {
        // Pages are numbered 0 to 4, and -1 means the current widget is none of them.
        for (int i = 0; i < 5; ++i)
            if (window->page(i) == window->current()) return i;
        return -1;
    }
    // Selects the row of the volume whose file system is `fs` ("" = none).
    void select_volume(const QString& fs) {
        auto* v = window->volume_page();
        for (int row = 1; row < v->current_model()->rowCount(); ++row)
            if (volume_list[static_cast<size_t>(row)].file_system == fs) {
                v->lv_volumes->setCurrentIndex(v->current_model()->index(row, 0));
                return;
            }
        FAIL() << "no volume with file system '" << qPrintable(fs) << "'";
    }
    // Clicks the middle of top button n. Its x is 10 + 103(n−1) + 40, which gives 50, 153 and 256
    // for buttons 1 to 3, and y is 50. The click goes through the window's event filter.
    void top_button(int n) { click_at(window.get(), QPoint(10 + 103 * (n - 1) + 40, 50)); }

    static disk_image* image;
    gui_test::scoped_image_catalog catalog;
    std::unique_ptr<fixtures::held_catalog> held;
    std::unique_ptr<main_window_c> window;
};
disk_image* MainWindowTest::image = nullptr;

// Before start-up has finished, every way off the home page gives exactly one start-up warning and
// the window stays on the home page.
TEST_F(MainWindowTest, BeforeStartUpEndsEveryWayOffHomeWarns) {
    const std::function<void()> ways[] = {
        [&] { window->home_page()->start_button()->click(); },
        [&] { window->home_page()->resume_button()->click(); },
        [&] { top_button(1); },
        [&] { top_button(2); },
        [&] { top_button(3); },
        [&] { window->on_click_open_image(); },
    };
    for (const auto& way : ways) {
        box_answerer boxes(answer::ok);
        way();
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.last().text, ui_text("startup_warning"));
        EXPECT_EQ(boxes.last().title, QStringLiteral("Kestrafind"));
        EXPECT_EQ(boxes.last().parent, window.get());
        EXPECT_EQ(boxes.last().buttons, QMessageBox::Ok);
        EXPECT_EQ(page(), kPageHome);
    }
    // Moving, maximising and the menu still work meanwhile: nothing asks.
    box_answerer boxes(answer::ok);
    window->toggle_maximized();
    window->toggle_maximized();
    EXPECT_EQ(boxes.count(), 0u);

    // After start-up the same start button goes straight to the volume page without a box.
    start_up();
    window->home_page()->start_button()->click();
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(page(), kPageVolume);
}

TEST_F(MainWindowTest, StartUpFillsBothPages) {
    start_up();
    // Header + three partitions; header + one drive, the first drive current.
    EXPECT_EQ(window->volume_page()->current_model()->rowCount(), 4);
    // No volume is selected after start-up, while the drive list preselects row 1.
    EXPECT_FALSE(window->volume_page()->lv_volumes->currentIndex().isValid());
    EXPECT_EQ(window->drive_page()->current_model()->rowCount(), 2);
    EXPECT_EQ(window->drive_page()->lv_drives->currentIndex().row(), 1);
    EXPECT_FALSE(window->volume_page()->empty_note()->isVisibleTo(window->volume_page()));
    EXPECT_FALSE(window->drive_page()->empty_note()->isVisibleTo(window->drive_page()));
    EXPECT_EQ(page(), kPageHome);
}

// With no image attached, both lists hold only their header and show the note.
TEST_F(MainWindowTest, EmptyDeviceListsSayWhy) {
    start_up(false);
    for (QWidget* p : {static_cast<QWidget*>(window->volume_page()),
                       static_cast<QWidget*>(window->drive_page())}) {
        auto* note = p == window->volume_page() ? window->volume_page()->empty_note()
                                                : window->drive_page()->empty_note();
        EXPECT_TRUE(note->isVisibleTo(p));
        EXPECT_EQ(note->text(), ui_text("device_list_empty"));
        // Guards against the equality passing only because both texts are missing.
        EXPECT_FALSE(note->text().isEmpty());
    }
}

TEST_F(MainWindowTest, EveryButtonLeadsToItsPage) {
    start_up();
    auto* volume = window->volume_page();
    auto* drive = window->drive_page();
    struct step_s {
        const char* what;
        std::function<void()> act;
        int page;
    };
    // The steps run in order, and each one relies on the page and selection that the step before
    // it left.
    const step_s steps[] = {
        {"home start", [&] { window->home_page()->start_button()->click(); }, kPageVolume},
        {"volume back", [&] { volume->btn_back->click(); }, kPageHome},
        {"top: partition recovery", [&] { top_button(2); }, kPageDrive},
        {"drive back", [&] { drive->btn_back->click(); }, kPageHome},
        {"top: partition recovery", [&] { top_button(2); }, kPageDrive},
        {"drive scan", [&] { drive->btn_scan->click(); }, kPagePartition},
        // Back leads to the page the search was started from.
        {"partition back",
         [&] {
             // The partition search runs on the real image. Back is pressed only after it ends, so
             // no question is asked.
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return !window->partition_page()->search().isRunning(); }, 60000));
             window->partition_page()->btn_back->click();
         },
         kPageDrive},
        {"top: undelete files", [&] { top_button(1); }, kPageVolume},
        {"volume scan FAT",
         [&] {
             select_volume(QStringLiteral("FAT"));
             volume->btn_scan->click();
             wait_for_scan();
         },
         kPageRecovery},
        {"recovery back", [&] { window->recovery_page()->btn_back->click(); }, kPageVolume},
        {"double click NTFS",
         [&] {
             select_volume(QStringLiteral("NTFS"));
             // Emitting the signal directly skips the view's mouse handling and tests only the
             // window's reaction.
             emit volume->lv_volumes->doubleClicked(volume->lv_volumes->currentIndex());
             wait_for_scan();
         },
         kPageRecovery},
        {"top: raw recovery", [&] { top_button(3); }, kPageVolume},
        {"home resume (nothing loaded)",
         [&] {
             // show_page returns to the home page without going through any button.
             window->show_page(kPageHome);
             window->home_page()->resume_button()->click();
         },
         kPageHome},
    };
    // The scans are real: a fresh file system holds nothing deleted, so each may offer a
    // deep scan (declined). No other box may appear.
    box_answerer boxes(answer::no);
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(page(), s.page) << s.what;
        EXPECT_TRUE(window->current()->isVisible()) << s.what;
    }
    // The deep-scan question is the only box that may have been seen.
    for (const auto& box : boxes.seen()) EXPECT_EQ(box.text, ui_text("deep_scan_query"));
    EXPECT_EQ(window->partition_page()->isVisible(), false);
}

// Top button 3 turns raw mode on and button 1 turns it off. A partition without a file system can
// be scanned only in raw mode.
TEST_F(MainWindowTest, RawModeFollowsTheTopButtons) {
    start_up();
    auto* volume = window->volume_page();
    struct {
        int top;
        const char* fs;
        bool raw;
        int page;  // a file system that cannot be read is refused unless scanning raw
    } const cases[] = {
        {3, "", true, kPageRecovery},
        {1, "", false, kPageVolume},
        {1, "FAT", false, kPageRecovery},
        {3, "NTFS", true, kPageRecovery},
    };
    for (const auto& c : cases) {
        top_button(c.top);
        ASSERT_EQ(page(), kPageVolume);
        EXPECT_EQ(window->raw_scan_mode, c.raw);
        // Home and back keep the mode.
        volume->btn_back->click();
        window->home_page()->start_button()->click();
        EXPECT_EQ(window->raw_scan_mode, c.raw);
        // The empty string selects the partition that has no file system.
        select_volume(QString::fromLatin1(c.fs));
        {
            // The scan runs for real; let it end (declining the deep scan it may offer)
            // before the next top button would ask to abandon it.
            box_answerer boxes(answer::no);
            volume->btn_scan->click();
            wait_for_scan();
            if (c.page == kPageVolume) {
                // Refused, and the user is told why.
                ASSERT_EQ(boxes.count(), 1u);
                EXPECT_EQ(boxes.last().text, ui_text("scan_no_scanner").arg(QStringLiteral("?")));
            }
        }
        EXPECT_EQ(page(), c.page) << c.fs;
        if (c.page == kPageRecovery) {
            EXPECT_EQ(window->recovery_page()->raw_scan(), c.raw);
            EXPECT_EQ(window->recovery_page()->scanned_volume().file_system,
                      QString::fromLatin1(c.fs));
        }
    }
}

// Four ways × five replies give 20 runs. When a reply stays, start_held_scan reuses the
// still-running scan on the next run.
TEST_F(MainWindowTest, LeavingARunningScanAsksAndNoOrEscapeStays) {
    start_up();
    struct {
        answer reply;
        bool leaves;
    } const cases[] = {
        {answer::no, false}, {answer::escape, false}, {answer::enter, false}, {answer::close, false},
        {answer::yes, true}};
    const std::function<void()> ways[] = {
        [&] { window->recovery_page()->btn_back->click(); },
        [&] { top_button(1); },
        [&] { top_button(2); },
        [&] { top_button(3); },
    };
    for (const auto& way : ways) {
        for (const auto& c : cases) {
            window->show_page(kPageRecovery);
            start_held_scan();
            box_answerer boxes(c.reply);
            way();
            ASSERT_EQ(boxes.count(), 1u);
            EXPECT_EQ(boxes.last().text, ui_text("back_warning"));
            EXPECT_EQ(boxes.last().title, QStringLiteral("Kestrafind"));
            EXPECT_EQ(boxes.last().buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(boxes.last().default_button, QMessageBox::No) << "results are lost on Yes";
            EXPECT_EQ(boxes.last().parent, window.get());
            EXPECT_EQ(page() != kPageRecovery, c.leaves);
            // Yes abandons the scan; otherwise it keeps running.
            EXPECT_EQ(window->recovery_page()->scan_driver().end(), scan_end::none);
            if (c.leaves) {
                // On leaving, the gate is opened and the scan must end as abandoned. The next run
                // closes the gate again and starts a new scan.
                held->gate().open();
                wait_for_scan();
                EXPECT_EQ(window->recovery_page()->scan_driver().end(), scan_end::abandoned);
                EXPECT_EQ(window->recovery_page()->folder_model()->top_node(), nullptr)
                    << "the abandoned scan's results went with the page";
            }
        }
    }
    // Without a running scan nothing is asked.
    release_scan();
    window->show_page(kPageRecovery);
    box_answerer boxes(answer::no);
    window->recovery_page()->btn_back->click();
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(page(), kPageVolume);
}

TEST_F(MainWindowTest, BackDuringAPartitionSearchAsksFirst) {
    start_up();
    top_button(2);
    // The gate is closed before the search starts, so the search blocks on its first read and is
    // still running when Back is pressed.
    held->gate().close();
    window->drive_page()->btn_scan->click();
    ASSERT_EQ(page(), kPagePartition);
    ASSERT_TRUE(held->gate().wait_held());
    {
        box_answerer boxes(answer::enter);
        window->partition_page()->btn_back->click();
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.last().text,
                  ui_text("search_back_warning").arg(window->partition_page()->search().drive().path));
        EXPECT_EQ(boxes.last().default_button, QMessageBox::No);
        EXPECT_EQ(page(), kPagePartition) << "Enter means No: the search goes on";
        EXPECT_TRUE(window->partition_page()->search().isRunning());
    }
    held->gate().open();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->partition_page()->search().isRunning(); }, 60000));
    box_answerer none(answer::no);
    window->partition_page()->btn_back->click();
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(page(), kPageDrive);
}

// Five cases, each by the close click and by the menu, give ten runs. show() brings back a window
// closed by the run before.
TEST_F(MainWindowTest, QuitAsksOnlyWhileAScanRuns) {
    start_up();
    struct {
        bool running;
        answer reply;
        size_t boxes;
        bool closes;
    } const cases[] = {
        {true, answer::no, 1, false},    {true, answer::escape, 1, false},
        {true, answer::close, 1, false}, {true, answer::yes, 1, true},
        {false, answer::no, 0, true},
    };
    for (const auto& c : cases) {
        for (bool from_menu : {false, true}) {
            window->show();
            if (c.running) start_held_scan();
            box_answerer boxes(c.reply);
            if (from_menu)
                window->settings_menu()->actions().back()->trigger();
            else
                click_at(window.get(), QPoint(780, 10));
            ASSERT_EQ(boxes.count(), c.boxes);
            if (c.boxes) {
                EXPECT_EQ(boxes.last().text, ui_text("quit_warning"));
            }
            EXPECT_EQ(window->isVisible(), !c.closes);
            // A scan is released only when the window closed. If the window stayed open, the held
            // scan carries on into the next run.
            if (c.running && c.closes) release_scan();
        }
    }
    release_scan();
}

TEST_F(MainWindowTest, SelectionWarnings) {
    start_up();
    auto* volume = window->volume_page();
    auto* drive = window->drive_page();
    // The warnings differ in key, title and parent: main_warning boxes have the title
    // "Kestrafinder" and no parent.
    struct case_s {
        const char* what;
        std::function<void()> act;
        const char* key;
        const char* title;
        bool parent_is_page;  // else no parent (centred on the screen)
        int page;
    };
    const case_s cases[] = {
        {"volume scan without selection",
         [&] {
             // Refreshing clears the selection, so the scan that follows sees nothing selected.
             window->on_click_volume_refresh();
             volume->btn_scan->click();
         },
         "scan_nosel_warning", "Kestrafind", true, kPageVolume},
        {"volume double click without selection",
         [&] {
             window->on_click_volume_refresh();
             emit volume->lv_volumes->doubleClicked(QModelIndex());
         },
         "scan_nosel_warning", "Kestrafind", true, kPageVolume},
        {"volume scan of the header",
         [&] {
             volume->lv_volumes->setCurrentIndex(volume->current_model()->index(0, 0));
             volume->btn_scan->click();
         },
         "main_warning2", "Kestrafinder", false, kPageVolume},
        {"drive scan after refresh",
         [&] {
             window->show_page(kPageDrive);
             drive->btn_refresh->click();
             drive->btn_scan->click();
         },
         "main_warning1", "Kestrafinder", false, kPageDrive},
        {"drive scan of the header",
         [&] {
             drive->lv_drives->setCurrentIndex(drive->current_model()->index(0, 0));
             drive->btn_scan->click();
         },
         "main_warning1", "Kestrafinder", false, kPageDrive},
    };
    window->show_page(kPageVolume);
    for (const auto& c : cases) {
        box_answerer boxes(answer::ok);
        c.act();
        ASSERT_EQ(boxes.count(), 1u) << c.what;
        EXPECT_EQ(boxes.last().text, ui_text(c.key)) << c.what;
        EXPECT_EQ(boxes.last().title, QString::fromLatin1(c.title)) << c.what;
        EXPECT_EQ(boxes.last().parent, c.parent_is_page ? static_cast<QWidget*>(volume) : nullptr)
            << c.what;
        EXPECT_EQ(page(), c.page) << c.what;
    }
}

// The settings file is removed before and after, and the language globals are restored, so later
// tests start as before.
TEST_F(MainWindowTest, LanguageSwitchWritesTheSettingsFile) {
    const QString file =
        QDir(gui_test::settings_folder()).filePath(QStringLiteral("Kestrafind.ini"));
    QFile::remove(file);
    const int before = current_language_index;
    const QString before_value = language_value;
    QMenu* languages = window->settings_menu()->actions().front()->menu();
    // Finds the menu entry whose data equals the language's position, or nullptr if there is none.
    auto entry_for = [&](int position) {
        for (QAction* a : languages->actions())
            if (a->data().toInt() == position) return a;
        return static_cast<QAction*>(nullptr);
    };
    {
        // The current language: no box, nothing written.
        box_answerer boxes(answer::ok);
        entry_for(current_language_index)->trigger();
        EXPECT_EQ(boxes.count(), 0u);
        EXPECT_FALSE(QFile::exists(file));
    }
    const int deutsch = static_cast<int>(language_names.indexOf(QStringLiteral("Deutsch")));
    ASSERT_GE(deutsch, 0);
    // The new language must differ from the current one, or no switch would happen.
    ASSERT_NE(deutsch, current_language_index);
    {
        box_answerer boxes(answer::ok);
        entry_for(deutsch)->trigger();
        ASSERT_EQ(boxes.count(), 1u);
        // Texts are not reloaded: the notice is still in the old language.
        EXPECT_EQ(boxes.last().text, ui_text("language_warning"));
        EXPECT_EQ(boxes.last().title, QStringLiteral("Kestrafind"));
    }
    QSettings written(file, QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("language")).toString(), QStringLiteral("Deutsch"));
    // The whole settings file is written, not just the language.
    EXPECT_TRUE(written.contains(QStringLiteral("recovery_folder")));
    EXPECT_EQ(current_language_index, deutsch);
    EXPECT_EQ(language_code(), QStringLiteral("de"));

    current_language_index = before;
    language_value = before_value;
    QFile::remove(file);
}

TEST_F(MainWindowTest, OpeningADiskImageRefreshesBothLists) {
    start_up(false);
    ASSERT_EQ(window->drive_page()->current_model()->rowCount(), 1);
    {
        box_answerer boxes(answer::ok);
        EXPECT_FALSE(window->open_disk_image(QStringLiteral("/nonexistent/disk.img")));
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_TRUE(boxes.last().text.contains(QStringLiteral("/nonexistent/disk.img")));
        // Only the text before the first '%' of the message is compared, because the path is
        // filled in after it.
        EXPECT_TRUE(boxes.last().text.startsWith(ui_text("image_open_failed").section(u'%', 0, 0)));
    }
    {
        // Nothing is attached yet; the held scan runs on an image of a catalog of its own.
        fixtures::image_dir dir;
        const QString other = dir.fat(QStringLiteral("other.img"), 16ull << 20, 16);
        ASSERT_FALSE(other.isEmpty());
        ASSERT_FALSE(platform::attach_image(other));
        enumerate_volumes();
        disk_table_shutdown();
        disk_table_init();
        start_held_scan();
        box_answerer boxes(answer::ok);
        EXPECT_FALSE(window->open_disk_image(image->path));
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.last().text, ui_text("open_image_busy"));
        EXPECT_EQ(platform::attached_images(), QStringList{other});
        release_scan();
        // Clean-up restores the empty state that the final part expects.
        disk_table_shutdown();
        platform::detach_all_images();
        enumerate_volumes();
    }
    box_answerer boxes(answer::ok);
    // Success refreshes both lists: a header and one drive, and a header and three partitions.
    EXPECT_TRUE(window->open_disk_image(image->path));
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(window->drive_page()->current_model()->rowCount(), 2);
    EXPECT_EQ(window->volume_page()->current_model()->rowCount(), 4);
    EXPECT_FALSE(window->volume_page()->empty_note()->isVisibleTo(window->volume_page()));
    // The drive list stores the absolute path of the opened image.
    EXPECT_EQ(drive_list[1].path, QFileInfo(image->path).absoluteFilePath());
}

// A lock file in the runtime folder marks the first copy. A second object, or a second process
// given the same folder as XDG_RUNTIME_DIR, must defer to it.
TEST(SingleInstance, SecondStartRaisesTheRunningWindowAndEnds) {
    QTemporaryDir runtime;
    single_instance_c first(runtime.path());
    ASSERT_TRUE(first.first());
    ASSERT_TRUE(QFile::exists(QDir(runtime.path()).filePath(QStringLiteral("Kestrafind.lock"))));
    int raised = 0;
    QObject::connect(&first, &single_instance_c::raise_requested, [&] { ++raised; });
    {
        // Another lock in the same folder is a second copy.
        single_instance_c second(runtime.path());
        EXPECT_FALSE(second.first());
    }

    // The program started again for the same user: the running copy is asked to show
    // itself, and the new one ends quietly.
    QProcess second;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QStringLiteral(KF_BINARY_DIR));
    second.start(QStringLiteral(KF_BINARY_DIR "/kestrafind"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // raise_requested is delivered through the event loop that qWaitFor spins, and it must arrive
    // exactly once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised == 1; }, 10000));

    // Another user's runtime folder holds no lock of ours: that copy starts as the first.
    QTemporaryDir other;
    single_instance_c theirs(other.path());
    EXPECT_TRUE(theirs.first());
}

// Runs the screenshot tool into a temporary folder and checks that each page's PNG is 800×600. If
// the tool fails, its standard error is shown.
TEST(Screenshots, EveryPageIsRenderedAt800x600) {
    QTemporaryDir out;
    QProcess tool;
    tool.setWorkingDirectory(QStringLiteral(KF_BINARY_DIR));
    tool.start(QStringLiteral(KF_BINARY_DIR "/kestrafind-screens"), {out.path()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    for (const char* name : {"home", "volume", "drive", "partition", "recovery"}) {
        const QImage shot(
            QDir(out.path()).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
        EXPECT_EQ(shot.size(), QSize(800, 600)) << name;
    }
}

}  // namespace
