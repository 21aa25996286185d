// The skinned window: title-strip buttons (hit tests, states, actions), move and resize
// decisions, maximise/restore, minimise, the frame picture and the settings menu.

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "i18n/language.h"
#include "skin/resize_handler.h"
#include "skin/skin_widget.h"

using gui_test::click_at;
using gui_test::double_click_at;
using gui_test::send_mouse;

namespace {

// Stands in for a real window: the two page hooks do nothing, and each top-button action only
// bumps its counter in `fired`.
class test_window : public QSkinWidget {
public:
    void show_page(int) override {}
    void reset_recovery_page() override {}
    void action_undelete_files() override { ++fired[0]; }
    void action_partition_recovery() override { ++fired[1]; }
    void action_raw_recovery() override { ++fired[2]; }
    // Indexed in top-button order: 0 undelete files, 1 partition recovery, 2 raw recovery.
    int fired[3] = {0, 0, 0};
    int total_fired() const { return fired[0] + fired[1] + fired[2]; }
};

// Each test gets a fresh 800×600 window that is shown and exposed before any mouse event is sent
// to it.
class SkinTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Buttons are read by position in `buttons()`: 0 to 2 are the top buttons, 3 close, 4
    // maximise, 5 minimise, 6 settings.
    int state(int button) const { return window.buttons()[static_cast<size_t>(button)]->state; }
    void press(QPoint p) {
        send_mouse(&window, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    }
    // `drag` is a move with the left button held, and `hover` is the same move with no button
    // held; the window tells them apart only by the held buttons.
    void drag(QPoint p) { send_mouse(&window, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void hover(QPoint p) { send_mouse(&window, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    void release(QPoint p) {
        send_mouse(&window, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    }

    test_window window;
};

// Index of the first button hit at `p` in a window of `width`, or -1.
int first_hit(const QSkinWidget& w, QPoint p, int width) {
    // Only the width changes between cases; the height is fixed at 600, so right-aligned buttons
    // move and left ones stay put.
    const QRect area(0, 0, width, 600);
    // The first hit in list order wins, so overlapping buttons would report the lower index.
    for (size_t i = 0; i < w.buttons().size(); ++i)
        if (w.buttons()[i]->hit_test(p, area)) return static_cast<int>(i);
    return -1;
}

// Worked layout at width 800. Top button 0 covers x 10–104 and y 25–94, and the next starts 103
// further right (113, then 216 to 310). Close covers x 769–798 and y 1–21. Maximise, minimise and
// settings follow leftwards, each 30 wide: 739–768, 709–738, 679–708. At width 1000 the right-hand
// group shifts by 200.
TEST_F(SkinTest, ButtonHitTestsAtTheirEdges) {
    struct {
        QPoint p;
        int width;
        int expected;  // 0-2 top buttons, 3 close, 4 maximise, 5 minimise, 6 settings
    } const cases[] = {
        {{10, 25}, 800, 0},
        {{104, 94}, 800, 0},
        {{9, 25}, 800, -1},
        {{105, 60}, 800, -1},
        {{10, 95}, 800, -1},
        {{113, 25}, 800, 1},
        {{310, 94}, 800, 2},
        {{311, 50}, 800, -1},
        {{769, 1}, 800, 3},
        {{798, 21}, 800, 3},
        {{799, 10}, 800, -1},
        {{769, 22}, 800, -1},
        {{769, 0}, 800, -1},
        {{768, 10}, 800, 4},
        {{739, 10}, 800, 4},
        {{738, 10}, 800, 5},
        {{709, 10}, 800, 5},
        {{708, 10}, 800, 6},
        {{679, 10}, 800, 6},
        {{678, 10}, 800, -1},
        // The system buttons follow the right edge; the top buttons stay at the left.
        {{969, 10}, 1000, 3},
        {{769, 10}, 1000, -1},
        {{879, 10}, 1000, 6},
        {{50, 50}, 1000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_hit(window, c.p, c.width), c.expected)
            << "at (" << c.p.x() << ", " << c.p.y() << ") width " << c.width;
}

TEST_F(SkinTest, SystemButtonIsPaintedFromTheRightEdge) {
    QImage target(1000, 600, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    {
        QPainter painter(&target);
        auto& close = *window.buttons()[3];
        // `paint` picks the picture from the button's state, so setting the state directly is
        // enough to choose the hover picture.
        close.state = kButtonHover;  // the hover picture of close is filled
        close.paint(painter, target.rect());
    }
    // Close covers x 969-998 in a window 1000 wide.
    EXPECT_GT(qAlpha(target.pixel(970, 3)), 0);
    EXPECT_GT(qAlpha(target.pixel(997, 20)), 0);
    EXPECT_EQ(qAlpha(target.pixel(967, 10)), 0);
    EXPECT_EQ(qAlpha(target.pixel(999, 10)), 0);
}

TEST_F(SkinTest, ClickOnTopButtonRunsItsActionOnce) {
    // x = 50, 150 and 250 fall inside top buttons 0, 1 and 2, so each counter must reach exactly
    // 1.
    click_at(&window, {50, 50});
    click_at(&window, {150, 50});
    click_at(&window, {250, 50});
    EXPECT_EQ(window.fired[0], 1);
    EXPECT_EQ(window.fired[1], 1);
    EXPECT_EQ(window.fired[2], 1);
    EXPECT_EQ(state(0), kButtonHover);
}

TEST_F(SkinTest, ButtonStatesFollowThePointer) {
    hover({50, 50});
    EXPECT_EQ(state(0), kButtonHover);
    hover({400, 50});
    EXPECT_EQ(state(0), kButtonNormal);
    press({50, 50});
    EXPECT_EQ(state(0), kButtonPressed);
    // Moving inside the pressed button keeps it pressed rather than switching it to hover.
    drag({60, 60});  // still inside: stays pressed
    EXPECT_EQ(state(0), kButtonPressed);
}

TEST_F(SkinTest, ReleaseAfterLeavingTheButtonRunsNothing) {
    // Press, move off, release outside.
    press({50, 50});
    drag({400, 50});
    EXPECT_EQ(state(0), kButtonNormal);
    release({400, 50});
    EXPECT_EQ(window.total_fired(), 0);

    // Press, move off and back on, release on it: the button is in hover, so no action.
    press({50, 50});
    drag({400, 50});
    // Coming back onto the button turns it to hover, not pressed, so the release that follows runs
    // nothing.
    drag({50, 50});
    EXPECT_EQ(state(0), kButtonHover);
    release({50, 50});
    EXPECT_EQ(window.total_fired(), 0);
}

TEST_F(SkinTest, LeavingTheWindowOrEnteringAPageClearsHover) {
    auto* page = new QWidget(&window);
    // The page sits in the content area below the title strip. Entering it must clear a hover just
    // as leaving the window does.
    page->setGeometry(3, 100, 794, 496);
    page->show();
    for (QWidget* target : {static_cast<QWidget*>(&window), page}) {
        hover({50, 50});
        ASSERT_EQ(state(0), kButtonHover);
        QEvent event(target == &window ? QEvent::Leave : QEvent::Enter);
        QApplication::sendEvent(target, &event);
        EXPECT_EQ(state(0), kButtonNormal);
    }
}

TEST_F(SkinTest, AtMostOneButtonChangesPerMove) {
    hover({50, 50});
    ASSERT_EQ(state(0), kButtonHover);
    // Straight from button 1 onto button 2: the first move only clears button 1.
    hover({150, 50});
    EXPECT_EQ(state(0), kButtonNormal);
    EXPECT_EQ(state(1), kButtonNormal);
    hover({150, 50});
    EXPECT_EQ(state(1), kButtonHover);
}

TEST_F(SkinTest, PressDecidesBetweenMoveResizeAndNothing) {
    using result = QSkinWidgetResizeHandler::press_result;
    struct {
        QPoint p;
        bool moving;
        result started;
    } const cases[] = {
        {{400, 50}, true, result::move},    // title area outside the buttons
        {{400, 100}, true, result::move},   // last line of the title area
        {{400, 101}, false, result::none},  // below the title area
        {{400, 300}, false, result::none},   {{50, 50}, false, result::none},  // on a top button
        {{780, 10}, false, result::none},     // on the close button
        {{1, 300}, false, result::resize},    // left edge, below the title
        {{798, 300}, false, result::resize},  // right edge
        {{400, 598}, false, result::resize},  // bottom edge
        {{400, 1}, true, result::resize},     // top edge outside the buttons
    };
    for (const auto& c : cases) {
        press(c.p);
        EXPECT_EQ(window.mouse_handler()->isMovingEnabled(), c.moving) << c.p.x() << "," << c.p.y();
        EXPECT_EQ(window.mouse_handler()->last_press(), c.started) << c.p.x() << "," << c.p.y();
        // Each press is released before the next case, so every case starts from no ongoing move
        // or resize.
        release(c.p);
    }
}

TEST_F(SkinTest, DoubleClickOnTitleMaximisesAndRestores) {
    window.setGeometry(20, 30, 700, 500);
    const QRect normal = window.geometry();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const auto* max = window.maximize_button();
    const QImage max_image = QPixmap(QStringLiteral(":/images/system/maxButton1.png")).toImage();
    const QImage restore_image =
        QPixmap(QStringLiteral(":/images/system/resumeButton1.png")).toImage();
    ASSERT_FALSE(max_image.isNull());
    ASSERT_NE(max_image, restore_image);

    // Only a double-click in the title area outside the buttons toggles maximise; these two must
    // leave the normal size alone.
    double_click_at(&window, {400, 300});  // below the title: nothing
    double_click_at(&window, {50, 50});    // on a button: nothing (but the click fires it)
    EXPECT_TRUE(window.normal_size());

    double_click_at(&window, {400, 50});
    EXPECT_FALSE(window.normal_size());
    // Maximised, the window fills the primary screen's available area, and the maximise button
    // swaps to the restore picture.
    EXPECT_EQ(window.geometry(), available);
    EXPECT_EQ(max->image(kButtonNormal).toImage(), restore_image);

    double_click_at(&window, {400, 50});
    EXPECT_TRUE(window.normal_size());
    // Restoring brings back exactly the geometry saved before maximising, along with the maximise
    // picture.
    EXPECT_EQ(window.geometry(), normal);
    EXPECT_EQ(max->image(kButtonNormal).toImage(), max_image);
}

TEST_F(SkinTest, MaximiseButtonAlternates) {
    window.setGeometry(20, 30, 700, 500);
    // 700 − 1 − 31 − 10 = 658 lies inside the maximise button of a 700-wide window, which spans x
    // 639–668.
    click_at(&window, QPoint(700 - 1 - 31 - 10, 10));
    EXPECT_FALSE(window.normal_size());
    // The button moved with the right edge of the maximised window.
    click_at(&window, QPoint(window.width() - 1 - 31 - 10, 10));
    EXPECT_TRUE(window.normal_size());
    EXPECT_EQ(window.geometry(), QRect(20, 30, 700, 500));
}

TEST_F(SkinTest, MinimiseLeavesEveryButtonNormal) {
    for (const auto& b : window.buttons()) b->state = kButtonHover;
    window.action_minimize();
    for (const auto& b : window.buttons()) EXPECT_EQ(b->state, kButtonNormal);
}

TEST_F(SkinTest, FrameIsRebuiltAfterResizeWithLogoAtTheRightEdge) {
    const QImage logo = QPixmap(QStringLiteral(":/images/top/logo.png")).toImage();
    ASSERT_EQ(logo.size(), QSize(107, 77));
    // An opaque pixel of the logo to look for in the window picture.
    QPoint probe;
    // Searches for the first fully opaque logo pixel that differs from the corner pixel, so the
    // probe cannot be confused with a flat background. Pixel (0, 0) never differs from itself, so
    // a null `probe` reliably means nothing was found. The inner `break` only leaves the row; the
    // outer condition ends the search.
    for (int y = 0; y < logo.height() && probe.isNull(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            if (qAlpha(logo.pixel(x, y)) == 255 && logo.pixel(x, y) != logo.pixel(0, 0)) {
                probe = QPoint(x, y);
                break;
            }
    ASSERT_FALSE(probe.isNull());
    for (QSize size : {QSize(900, 650), QSize(1000, 700)}) {
        window.resize(size);  // a shown window gets its resize event at once
        // A resize marks the frame picture as needing a rebuild, and the repaint that follows
        // rebuilds it and clears the mark.
        EXPECT_TRUE(window.frame_dirty());
        window.repaint();
        EXPECT_FALSE(window.frame_dirty());
        const QImage picture = window.window_image().toImage();
        ASSERT_EQ(picture.size(), size);
        // The logo is drawn with its top left at (width − 120, 24), so at width 900 the probe is
        // compared at x = 780 + probe.x().
        EXPECT_EQ(picture.pixel(size.width() - 120 + probe.x(), 24 + probe.y()), logo.pixel(probe));
        // Rounded, see-through top corners; an opaque strip and edges.
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(picture.pixel(size.width() - 1, 0)), 0);
        EXPECT_EQ(qAlpha(picture.pixel(size.width() / 2, 50)), 255);
        EXPECT_EQ(qAlpha(picture.pixel(0, size.height() / 2)), 255);
        EXPECT_EQ(qAlpha(picture.pixel(size.width() - 1, size.height() / 2)), 255);
    }
}

TEST_F(SkinTest, ButtonBackToNormalLeavesNoHoverPictureBehind) {
    // Two repaints first, so the baseline picture is taken from a settled frame.
    window.repaint();
    window.repaint();
    // This is top button 0's area, the same rectangle its hit test covers (x 10–104, y 25–94).
    const QRect button(10, 25, 95, 70);
    const QImage before = window.window_image().toImage().copy(button);
    hover({50, 50});
    window.repaint();
    EXPECT_NE(window.window_image().toImage().copy(button), before);
    hover({400, 50});
    window.repaint();
    // After the pointer leaves, the crop must match the baseline exactly, so no hover pixels may
    // remain.
    EXPECT_EQ(window.window_image().toImage().copy(button), before);
}

TEST_F(SkinTest, ContentMarginsKeepPagesOffTheFrame) {
    // The frame keeps pages 3 pixels from the sides, 100 from the top (the title strip) and 4 from
    // the bottom.
    EXPECT_EQ(window.contentsMargins(), QMargins(3, 100, 3, 4));
}

TEST_F(SkinTest, SettingsMenuListsLanguagesNewestFirstThenCommands) {
    const auto actions = window.settings_menu()->actions();
    ASSERT_EQ(actions.size(), 7);
    QMenu* languages = actions[0]->menu();
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Language"));
    const auto entries = languages->actions();
    ASSERT_EQ(entries.size(), language_names.size());
    for (int i = 0; i < entries.size(); ++i) {
        // The submenu lists languages in reverse. Entry i shows `language_names[size − 1 − i]` and
        // carries that index as its data; with 11 languages, entry 0 holds index 10.
        const int position = static_cast<int>(language_names.size()) - 1 - i;
        EXPECT_EQ(entries[i]->text(), language_names[position]);
        EXPECT_EQ(entries[i]->data().toInt(), position);
    }
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), ui_text("menu_open_image"));
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), ui_text("menu_help"));
    EXPECT_TRUE(actions[5]->isSeparator());
    EXPECT_EQ(actions[6]->text(), ui_text("menu_exit"));
}

TEST_F(SkinTest, CloseEmitsAboutToClose) {
    int emitted = 0;
    QObject::connect(&window, &QSkinWidget::aboutToClose, [&] { ++emitted; });
    // (780, 10) is inside the close button (x 769–798), and one click must emit `aboutToClose`
    // once and hide the window.
    click_at(&window, {780, 10});
    EXPECT_EQ(emitted, 1);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
