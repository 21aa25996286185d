// The volume and drive list models and their painted rows, the home page layout, and the
// message box.

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "i18n/language.h"
#include "pages/device_models.h"
#include "shell/home_window.h"
#include "shell/main_window.h"
#include "shell/messages.h"

using gui_test::answer;
using gui_test::box_answerer;

namespace {

// Each case sets only `label` and `path` and checks the shown name. A trailing separator is
// dropped ("C:\\mnt\\photos\\" gives "C:\\mnt\\photos") unless the path is just "/". A drive root
// loses its backslash ("D:\\" gives "D:"). An empty label is replaced by the translated
// "local_disk" text.
TEST(VolumeRow, DisplayName) {
    struct {
        const char* label;
        const char* path;
        QString expected;
    } const cases[] = {
        {"Data", "D:\\", QStringLiteral("Data (D:)")},
        {"", "D:\\", ui_text("local_disk") + QStringLiteral(" (D:)")},
        {"Photos", "C:\\mnt\\photos\\", QStringLiteral("Photos (C:\\mnt\\photos)")},
        {"Photos", "/media/photos/", QStringLiteral("Photos (/media/photos)")},
        {"Usb", "/media/usb", QStringLiteral("Usb (/media/usb)")},
        {"Root", "/", QStringLiteral("Root (/)")},
    };
    for (const auto& c : cases) {
        volume_item_s v;
        v.label = QString::fromUtf8(c.label);
        v.path = QString::fromUtf8(c.path);
        // The path is streamed into the failure message so a failing case can be told from the
        // others in the loop.
        EXPECT_EQ(volume_display_name(v), c.expected) << c.path;
    }
}

TEST(DeviceModels, RowsAndDataRoles) {
    // Three default items, and only row 1 gets a device name, so reading row 1 can be told apart
    // from reading its neighbours.
    std::vector<volume_item_s> volumes(3);
    volumes[1].device_name = QStringLiteral("/dev/sdb1");
    volume_model_c vm(&volumes);
    EXPECT_EQ(vm.rowCount(), 3);
    // A valid parent index reports no children, so both models are flat lists.
    EXPECT_EQ(vm.rowCount(vm.index(0, 0)), 0);
    // The default role returns the whole item packed in a QVariant, not a display string.
    EXPECT_EQ(vm.data(vm.index(1, 0)).value<volume_item_s>().device_name,
              QStringLiteral("/dev/sdb1"));
    // Any role other than the default one returns an invalid QVariant, as `Qt::ToolTipRole` does
    // for drives at the end of this test.
    EXPECT_FALSE(vm.data(vm.index(1, 0), Qt::DecorationRole).isValid());
    // Row 3 is one past the end of three items; like the invalid index on the next line, it
    // returns an invalid QVariant.
    EXPECT_FALSE(vm.data(vm.index(3, 0)).isValid());
    EXPECT_FALSE(vm.data(QModelIndex()).isValid());

    // The drive model gets the same checks as the volume model: row count, the packed item, an
    // out-of-range row and another role.
    std::vector<drive_item_s> drives(2);
    drives[1].path = QStringLiteral("/dev/sdb");
    drive_model_c dm(&drives);
    EXPECT_EQ(dm.rowCount(), 2);
    EXPECT_EQ(dm.data(dm.index(1, 0)).value<drive_item_s>().path, QStringLiteral("/dev/sdb"));
    EXPECT_FALSE(dm.data(dm.index(2, 0)).isValid());
    EXPECT_FALSE(dm.data(dm.index(1, 0), Qt::ToolTipRole).isValid());
}

// Paints one volume row 800 pixels wide at (0, 0) and returns the picture.
QImage paint_volume_row(const volume_item_s& item, int row) {
    // The list is padded to `row + 1` default items so that `item` sits at the requested row. For
    // example, row 2 gives three items with `item` last. The row number alone picks the background
    // colour tested in RowBackgrounds.
    std::vector<volume_item_s> list(static_cast<size_t>(row + 1));
    list[static_cast<size_t>(row)] = item;
    volume_model_c model(&list);
    volume_delegate_c delegate;
    // Filled white first, so any pixel the delegate leaves unpainted has a known colour.
    QImage image(800, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Only `rect` is set, so the delegate paints with no selection or hover state.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 800, 30);
    delegate.paint(&painter, option, model.index(row, 0));
    // The painter is ended before the image is returned, so every drawing call has been applied to
    // `image`.
    painter.end();
    return image;
}

// Both checks accept a range of shades rather than one exact colour, so only the rough hue of the
// bar fill matters.
bool reddish(QRgb c) {
    return qRed(c) > 150 && qGreen(c) < 130 && qBlue(c) < 130;
}
bool greenish(QRgb c) {
    return qGreen(c) > 120 && qRed(c) < 150 && qBlue(c) < 150;
}

// Worked example: 10 free of 100 is 90% used, so fill_end = 267 + int(0.9 × 254 − 2) = 267 + 226 =
// 493. 20 free gives 267 + 201 = 468, and 50 free gives 267 + 125 = 392.
TEST(VolumeRow, UsedSpaceBar) {
    // 800 wide: the outline starts at x = 266 and is 254 wide; the fill starts at 267.
    struct {
        uint64_t free_bytes;
        uint64_t total_bytes;
        bool red;
        // The first three cases say whether the fill is red or green. The last two expect no fill
        // at all: 100% free, and a total of 0.
        int fill_end;  // first x past the fill; 0 = no fill
    } const cases[] = {
        {10, 100, true, 267 + static_cast<int>(0.9f * 254 - 2)},
        {20, 100, true, 267 + static_cast<int>(0.8f * 254 - 2)},  // 20% free is still red
        {50, 100, false, 267 + static_cast<int>(0.5f * 254 - 2)},
        {100, 100, false, 0},
        {0, 0, false, 0},  // unknown size: outline only
    };
    for (const auto& c : cases) {
        volume_item_s v;
        v.device_name = QStringLiteral("/dev/sdb1");
        v.path = QStringLiteral("/media/data");
        v.file_system = QStringLiteral("FAT32");
        v.free_bytes = c.free_bytes;
        v.total_bytes = c.total_bytes;
        // Painted at row 1, which RowBackgrounds shows has a white background, so the background
        // cannot pass for a red or green fill.
        const QImage row = paint_volume_row(v, 1);
        // The outline colour must appear at both ends, x = 266 and x = 266 + 254 = 520, and not
        // one pixel to the left.
        EXPECT_EQ(QColor(row.pixel(266, 5)), QColor(139, 184, 241)) << c.free_bytes;
        EXPECT_EQ(QColor(row.pixel(266 + 254, 5)), QColor(139, 184, 241)) << c.free_bytes;
        EXPECT_NE(QColor(row.pixel(265, 5)), QColor(139, 184, 241)) << c.free_bytes;
        if (c.fill_end == 0) {
            // Without a fill, the middle of the bar at x = 300 is neither red nor green.
            EXPECT_FALSE(reddish(row.pixel(300, 15)) || greenish(row.pixel(300, 15)))
                << c.free_bytes;
            continue;
        }
        // Picks the colour test that matches this case, so the same three probes serve both red
        // and green bars.
        auto fill = [&](int x) {
            return c.red ? reddish(row.pixel(x, 15)) : greenish(row.pixel(x, 15));
        };
        EXPECT_TRUE(fill(267)) << c.free_bytes;
        // The pixel just before `fill_end` is filled and `fill_end` itself is not, which pins the
        // fill width to the exact formula.
        EXPECT_TRUE(fill(c.fill_end - 1)) << c.free_bytes;
        EXPECT_FALSE(fill(c.fill_end)) << c.free_bytes;
        // The outline column at x = 266 is never covered by the fill.
        EXPECT_FALSE(fill(266)) << c.free_bytes;
    }
}

TEST(VolumeRow, RowBackgrounds) {
    volume_item_s v;
    v.device_name = QStringLiteral("/dev/sdb1");
    v.path = QStringLiteral("/media/data");
    // Probed at (790, 2), the top right corner of the row, away from the texts and the bar. Row 2
    // expects light blue and row 1 expects white.
    EXPECT_EQ(QColor(paint_volume_row(v, 2).pixel(790, 2)), QColor(241, 250, 255));  // even
    EXPECT_EQ(QColor(paint_volume_row(v, 1).pixel(790, 2)), QColor(Qt::white));      // odd
    // Row 0 is even too, but with a default item it expects a third colour. This line does not
    // separate the effect of the row from that of the empty item.
    EXPECT_EQ(QColor(paint_volume_row(volume_item_s{}, 0).pixel(790, 2)), QColor(232, 246, 255));
}

TEST(HomePage, PlacesButtonsAndHidesThePanelLabel) {
    main_window_c window;
    window.resize(800, 600);
    window.show();
    // The sizes and geometries below are only checked once the window is shown and exposed. The
    // assertion stops the test if it never is.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* home = window.home_page();
    // The page is 6 pixels narrower and 104 pixels shorter than the 800×600 window.
    EXPECT_EQ(home->size(), QSize(794, 496));
    EXPECT_EQ(home->start_button()->geometry(), QRect(40, 117, 330, 106));
    EXPECT_EQ(home->resume_button()->geometry(), QRect(425, 117, 323, 106));
    EXPECT_FALSE(home->findChild<QLabel*>(QStringLiteral("lbl_wenzi"))->isVisible());
    // The panel is painted at (55, H - 240), the band tiled across the top.
    const QImage page = home->grab().toImage();
    const QImage panel = QPixmap(QStringLiteral(":/images/home/wenzi.png")).toImage();
    const QImage band = QPixmap(QStringLiteral(":/images/background/bai.png")).toImage();
    for (QPoint p : {QPoint(100, 20), QPoint(600, 175), QPoint(3, 90)})  // clear of the texts
        EXPECT_EQ(page.pixel(55 + p.x(), 256 + p.y()), panel.pixel(p)) << p.x() << "," << p.y();
    // The band is 5 pixels wide and tiled, so page column x matches band column x % 5. For
    // example, x = 793 reads band column 3.
    for (int x : {0, 7, 400, 793}) EXPECT_EQ(page.pixel(x, 20), band.pixel(x % 5, 20)) << x;
    // The per-language pictures exist for the current language.
    for (const QString& state : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}) {
        // `start_scan_image` and `resume_recovery_image` return paths without the leading colon,
        // so one is prepended to make a resource path. `top_button_image` already includes it.
        EXPECT_EQ(QPixmap(u':' + start_scan_image(state)).size(), QSize(330, 106));
        EXPECT_EQ(QPixmap(u':' + resume_recovery_image(state)).size(), QSize(323, 106));
    }
}

// For each of the eleven codes and each state from 1 to 3, the three top buttons must be 95×70.
// Their names are btn_top followed by button then state; button 2 in state 3 is btn_top23.png.
TEST(Images, EveryLanguageHasItsButtons) {
    const char* codes[] = {"en", "de", "fr", "es", "cn", "hk", "it", "jp", "pt", "nl", "ar"};
    for (const char* code : codes) {
        const QString base = QStringLiteral(":/images/multilang/%1/").arg(QLatin1String(code));
        for (int state = 1; state <= 3; ++state) {
            for (int button = 1; button <= 3; ++button)
                EXPECT_EQ(
                    QPixmap(base + QStringLiteral("btn_top%1%2.png").arg(button).arg(state)).size(),
                    QSize(95, 70))
                    << code;
            EXPECT_EQ(QPixmap(base + QStringLiteral("btn_start_scan%1.png").arg(state)).size(),
                      QSize(330, 106))
                << code;
            EXPECT_EQ(QPixmap(base + QStringLiteral("btn_resume_recovery%1.png").arg(state)).size(),
                      QSize(323, 106))
                << code;
        }
    }
    struct {
        const char* path;
        QSize size;
    } const fixed[] = {
        {":/images/system/so.png", {800, 100}},
        {":/images/system/sl.png", {3, 539}},
        {":/images/system/sr.png", {3, 539}},
        {":/images/system/su.png", {10, 4}},
        {":/images/top/logo.png", {107, 77}},
        {":/images/home/wenzi.png", {692, 188}},
        {":/images/background/bai.png", {5, 50}},
        {":/images/partition_search/btn_wai_1.png", {100, 30}},
        {":/images/partition_search/drives.png", {20, 20}},
        {":/images/partition_search/red.png", {10, 18}},
        {":/images/partition_search/check1.png", {14, 14}},
        {":/images/partition_search/icon_found1.png", {48, 48}},
        {":/images/partition_search/loding_on.png", {250, 10}},
        {":/images/recovery/folder.png", {16, 16}},
        {":/images/recovery/ani.gif", {130, 86}},
        {":/images/system/resumeButton3.png", {30, 21}},
    };
    // Each fixed picture must load at exactly its listed size. A missing resource gives a null
    // pixmap, whose size does not match.
    for (const auto& f : fixed)
        EXPECT_EQ(QPixmap(QString::fromLatin1(f.path)).size(), f.size) << f.path;
    // Only checks that the icon loads; its size is not compared.
    EXPECT_FALSE(QPixmap(QStringLiteral(":/images/top.ico")).isNull());
}

// Each case maps a button set and a simulated reply to the result. Escape and close fall back to
// the "no" side; on an OK-only box they still give Ok. Enter picks Yes on a plain yes/no box and
// No on a careful one.
TEST(MessageBox, ButtonsTitleIconAndEscape) {
    struct {
        warning_buttons buttons;
        answer reply;
        QMessageBox::StandardButton expected;
    } const cases[] = {
        {warning_buttons::ok, answer::ok, QMessageBox::Ok},
        {warning_buttons::ok, answer::escape, QMessageBox::Ok},
        {warning_buttons::yes_no, answer::yes, QMessageBox::Yes},
        {warning_buttons::yes_no, answer::no, QMessageBox::No},
        {warning_buttons::yes_no, answer::escape, QMessageBox::No},
        {warning_buttons::yes_no, answer::close, QMessageBox::No},
        {warning_buttons::yes_no, answer::enter, QMessageBox::Yes},
        // A question that can destroy data: Enter means No, as Escape does.
        {warning_buttons::careful, answer::yes, QMessageBox::Yes},
        {warning_buttons::careful, answer::enter, QMessageBox::No},
        {warning_buttons::careful, answer::escape, QMessageBox::No},
        {warning_buttons::careful, answer::close, QMessageBox::No},
    };
    // One parent widget is reused, so each case can check that the box was given this exact
    // parent.
    QWidget parent;
    for (const auto& c : cases) {
        // A new answerer is made for each case and replies with `c.reply`; the test expects it to
        // record exactly one box per call.
        box_answerer boxes(c.reply);
        EXPECT_EQ(show_warning("quit_warning", short_title(), c.buttons, &parent), c.expected);
        ASSERT_EQ(boxes.count(), 1u);
        EXPECT_EQ(boxes.last().text, ui_text("quit_warning"));
        EXPECT_EQ(boxes.last().title, QStringLiteral("Kestrafind"));
        EXPECT_EQ(boxes.last().parent, &parent);
        EXPECT_TRUE(boxes.last().icon_is_application_icon);
        EXPECT_TRUE(boxes.last().flags & Qt::MSWindowsFixedSizeDialogHint);
        // A careful box must make No the default button, which is how Enter ends up as No in its
        // cases.
        if (c.buttons == warning_buttons::careful) {
            EXPECT_EQ(boxes.last().default_button, QMessageBox::No);
        }
    }
    // A key with no text still shows the box, empty.
    box_answerer boxes(answer::ok);
    // An unknown key and a null parent are both accepted; the box still appears, with empty text
    // and no parent. The title differs from `short_title()`'s, as the next checks show.
    EXPECT_EQ(show_warning("no_such_key_here", display_title(), warning_buttons::ok, nullptr),
              QMessageBox::Ok);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(boxes.last().text.isEmpty());
    EXPECT_EQ(boxes.last().title, QStringLiteral("Kestrafinder"));
    EXPECT_EQ(boxes.last().parent, nullptr);
}

}  // namespace
