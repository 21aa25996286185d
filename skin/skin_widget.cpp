/*
 * Draws a frameless translucent window whose whole picture is the skin_buffer pixmap. The
 * constructor creates three top buttons, four system buttons anchored to the right edge, the
 * settings menu, the frame pictures and the mouse handler. That handler forwards press, move and
 * release events to the handlers here. Each paint pass renders the named child pages into
 * skin_buffer inside the content rectangle, restores the frame under each button and draws the
 * button. When the frame is marked dirty, updateStyle replaces skin_buffer with a freshly drawn
 * frame for that pass, and updateAlpha then copies the buffer onto the window. A 400 ms timer
 * keeps passes coming.
 */
#include "skin/skin_widget.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "i18n/language.h"
#include "skin/resize_handler.h"

namespace {

// Presses, moves and double clicks below this line belong to the page, not the title.
constexpr int kTitleAreaBottom = 100;

QString system_image(const char* name, int state) {
    return QStringLiteral(":/images/system/%1%2.png").arg(QLatin1String(name)).arg(state);
}

}  // namespace

QSkinWidget::QSkinWidget(QWidget* parent) : QWidget(parent) {
    logo = QPixmap(QStringLiteral(":/images/top/logo.png"));

    using self = QSkinWidget;
    const QString top[] = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    const skin_button::action_t top_actions[] = {
        &self::action_undelete_files, &self::action_partition_recovery, &self::action_raw_recovery};
    // Each top button is 95 wide and they start 103 apart, which leaves an 8-pixel gap; y 25 to 94
    // keeps them above the title-area line at 100.
    const int top_x[] = {10, 113, 216};
    for (int i = 0; i < 3; ++i) {
        add_button(std::make_unique<top_button_c<self>>(), top_button_image(top[i], top[0]),
                   top_button_image(top[i], top[1]), top_button_image(top[i], top[2]),
                   QRect(top_x[i], 25, 95, 70), top_actions[i]);
    }
    // x is measured from the right edge: close covers columns 1–30 counted from it, so in an
    // 800-wide window it is drawn at x 769.
    struct {
        const char* image;
        int x;
        skin_button::action_t action;
    } const system[] = {{"quiButton", 1, &self::action_close},
                        {"maxButton", 31, &self::action_maximize},
                        {"minButton", 61, &self::action_minimize},
                        {"settingButton", 91, &self::action_settings}};
    for (const auto& b : system) {
        add_button(std::make_unique<system_button_c<self>>(), system_image(b.image, 1),
                   system_image(b.image, 2), system_image(b.image, 3), QRect(b.x, 1, 30, 21),
                   b.action);
    }
    // Index 4 is the max button only because the three top buttons come first and close precedes
    // max in the table.
    max_button = skin_buttons[4].get();
    build_settings_menu();

    setWindowFlags(Qt::FramelessWindowHint);
    // An X11 window gets its visual when it is created, so per-pixel alpha must be asked
    // for before the first show; setLayered() then only brings the picture up to date.
    setAttribute(Qt::WA_TranslucentBackground, true);
    QTimer::singleShot(1, this, &QSkinWidget::setLayered);
    setWindowTitle(QStringLiteral("Kestrafinder"));
    skin_buffer = QPixmap(size());

    // The timer has no parent, so the unique_ptr owns it; each timeout schedules a paint pass.
    repaint_timer = std::make_unique<QTimer>();
    connect(repaint_timer.get(), &QTimer::timeout, this, qOverload<>(&QWidget::update));
    repaint_timer->start(400);

    // Move events must arrive with no button held, because the hover states and the edge cursor
    // depend on them.
    setMouseTracking(true);

    frame_top = QPixmap(QStringLiteral(":/images/system/so.png"));
    frame_left = QPixmap(QStringLiteral(":/images/system/sl.png"));
    frame_right = QPixmap(QStringLiteral(":/images/system/sr.png"));
    frame_bottom = QPixmap(QStringLiteral(":/images/system/su.png"));
    // The content margins equal the frame thickness, so contentsRect() is the inner area that the
    // paint pass clips pages to; a missing picture gives a zero margin.
    setContentsMargins(frame_left.width(), frame_top.height(), frame_right.width(),
                       frame_bottom.height());

    resize_handler = new QSkinWidgetResizeHandler(this);
    style_dirty = true;
}

QSkinWidget::~QSkinWidget() = default;

void QSkinWidget::add_button(std::unique_ptr<skin_button> button, const QString& normal,
                             const QString& hover, const QString& pressed, const QRect& rect,
                             skin_button::action_t action) {
    button->setup(normal, hover, pressed, rect, QString());
    button->action = action;
    skin_buttons.push_back(std::move(button));
}

void QSkinWidget::build_settings_menu() {
    main_menu = new QMenu(this);
    QMenu* languages = main_menu->addMenu(QStringLiteral("Language"));
    // Counting down lists the languages in reverse order; each entry's data is its index into
    // language_names, so with three names the menu reads 2, 1, 0.
    for (int i = static_cast<int>(language_names.size()) - 1; i >= 0; --i) {
        QAction* entry = languages->addAction(language_names[i]);
        entry->setData(i);
        connect(entry, &QAction::triggered, this, &QSkinWidget::on_click_language);
    }
    main_menu->addSeparator();
    connect(main_menu->addAction(ui_text("menu_open_image")), &QAction::triggered, this,
            &QSkinWidget::on_click_open_image);
    main_menu->addSeparator();
    connect(main_menu->addAction(ui_text("menu_help")), &QAction::triggered, this,
            &QSkinWidget::on_click_help);
    main_menu->addSeparator();
    connect(main_menu->addAction(ui_text("menu_exit")), &QAction::triggered, this,
            &QSkinWidget::on_click_close);
}

void QSkinWidget::setLayered() {
    // The window system composes the translucent top-level window with per-pixel alpha,
    // which is what a layered window gives on Windows; paintEvent pushes skin_buffer as
    // the whole picture.
    if (!testAttribute(Qt::WA_TranslucentBackground))
        setAttribute(Qt::WA_TranslucentBackground, true);
    update();
}

// With no primary screen the geometry stays as it was, but the flag still flips.
bool QSkinWidget::toggle_maximized() {
    if (is_normal_size) {
        saved_geometry = saveGeometry();
        if (QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(screen->availableGeometry());
    } else {
        restoreGeometry(saved_geometry);
    }
    is_normal_size = !is_normal_size;
    return is_normal_size;
}

void QSkinWidget::action_close() {
    on_click_close();
}

// The button swaps to the restore pictures and action, so its next click undoes this one; the
// release handler and the double-click handler both read the action afresh each time.
void QSkinWidget::action_maximize() {
    max_button->set_images(system_image("resumeButton", 1), system_image("resumeButton", 2),
                           system_image("resumeButton", 3));
    max_button->action = &QSkinWidget::action_restore;
    toggle_maximized();
}

void QSkinWidget::action_restore() {
    max_button->set_images(system_image("maxButton", 1), system_image("maxButton", 2),
                           system_image("maxButton", 3));
    max_button->action = &QSkinWidget::action_maximize;
    toggle_maximized();
}

void QSkinWidget::action_minimize() {
    // No button may still show hover when the window comes back.
    for (auto& b : skin_buttons) b->state = kButtonNormal;
    showMinimized();
}

void QSkinWidget::action_settings() {
    main_menu->exec(QCursor::pos());
}

void QSkinWidget::on_click_close() {
    close();
}
void QSkinWidget::on_click_help() {}
void QSkinWidget::on_click_language() {}
void QSkinWidget::on_click_open_image() {}

// Called through the mouse handler, which reads moving_enabled right after this returns. Below y
// 100, a press turns moving off without testing any button. The first hit button not yet pressed
// becomes pressed and the function returns with moving off. A hit button that is already pressed
// only marks a hit, and moving stays on only when no button was hit.
void QSkinWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (p.y() > kTitleAreaBottom) {
        resize_handler->setMovingEnabled(false);
        return;
    }
    bool hit = false;
    for (auto& b : skin_buttons) {
        if (!b->hit_test(p, button_area())) continue;
        resize_handler->setMovingEnabled(false);
        if (b->state != kButtonPressed) {
            b->state = kButtonPressed;
            update();
            return;
        }
        hit = true;
    }
    resize_handler->setMovingEnabled(!hit);
}

void QSkinWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // At most one button changes per event.
    for (auto& b : skin_buttons) {
        // A button under the pointer goes from normal to hover; a pressed button under the pointer
        // stays pressed.
        if (b->hit_test(p, button_area())) {
            if (b->state == kButtonNormal) {
                b->state = kButtonHover;
                update();
                return;
            }
        } else if (b->state != kButtonNormal) {
            b->state = kButtonNormal;
            update();
            return;
        }
    }
}

void QSkinWidget::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    for (auto& b : skin_buttons) {
        // A button under the pointer in normal or pressed state turns to hover and runs its
        // action. A button already showing hover is passed over, for example one the pointer
        // entered after pressing elsewhere.
        if (!b->hit_test(p, button_area()) || b->state == kButtonHover) continue;
        b->state = kButtonHover;
        update();
        event->accept();
        // The action may replace this button's images or close the window: run it last.
        const skin_button::action_t action = b->action;
        if (action) (this->*action)();
        return;
    }
}

void QSkinWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (p.y() > kTitleAreaBottom) return;
    // A double click in the title area away from every button runs the max button's current
    // action, so it maximises or restores just as the button would.
    for (auto& b : skin_buttons)
        if (b->hit_test(p, button_area())) return;
    // Through a local: GCC's vptr check misreads a pointer-to-member taken from a member.
    const skin_button::action_t action = max_button->action;
    if (action) (this->*action)();
}

void QSkinWidget::paintEvent(QPaintEvent*) {
    painting = true;
    {
        QPainter painter(&skin_buffer);
        // Pages never draw over the frame, even a hidden one whose geometry is stale.
        painter.setClipRect(contentsRect());
        for (QObject* child : children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            // Only in-window children with an object name count as pages; top-level widgets such
            // as the menu, and unnamed children, are skipped.
            if (!widget || widget->isWindow() || widget->objectName().isEmpty()) continue;
            if (widget->width() <= 0 || widget->height() <= 0) continue;
            QPixmap picture(widget->size());
            picture.fill(Qt::transparent);
            widget->render(
                &picture, QPoint(), QRegion(),
                QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
            painter.drawPixmap(widget->geometry().topLeft(), picture);
        }
        painter.setClipping(false);
        // The button pictures have see-through parts and the buffer is never cleared:
        // put the frame back under each button first, or a hover picture would stay.
        for (const auto& b : skin_buttons) {
            const QRect area = b->placed(button_area());
            // Source mode copies the frame's pixels together with their alpha, replacing whatever
            // the last pass left there.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawPixmap(area, frame_picture, area);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            b->paint(painter, button_area());
        }
    }
    // When the frame is dirty, updateStyle rebuilds skin_buffer from the frame alone, so this pass
    // shows no pages or buttons; the next pass draws them over it.
    if (style_dirty) updateStyle();
    updateAlpha();
    painting = false;
}

void QSkinWidget::updateStyle() {
    const int w = width();
    const int h = height();
    skin_buffer = QPixmap(size());
    skin_buffer.fill(Qt::transparent);
    QPainter painter(&skin_buffer);
    const QPixmap& so = frame_top;
    const QPixmap& sl = frame_left;
    const QPixmap& sr = frame_right;
    const QPixmap& su = frame_bottom;
    if (!so.isNull()) {
        // The top picture is cut into a 64-pixel left corner, a 64-pixel right corner and a middle
        // stretched between them. For w 800, the middle covers x 64 to 735 and the right corner
        // starts at 736.
        painter.drawPixmap(QRect(w - 64, 0, 64, so.height()), so,
                           QRect(so.width() - 64, 0, 64, so.height()));
        painter.drawPixmap(QRect(0, 0, 64, so.height()), so, QRect(0, 0, 64, so.height()));
        painter.drawPixmap(QRect(64, 0, std::max(0, w - 128), so.height()), so,
                           QRect(64, 0, so.width() - 128, so.height()));
    }
    if (!su.isNull()) {
        painter.drawPixmap(QRect(sl.width(), h - su.height(),
                                 std::max(0, w - sl.width() - sr.width()), su.height()),
                           su,
                           QRect(sl.width(), 0, su.width() - sl.width() - sr.width(), su.height()));
        painter.drawPixmap(QRect(0, h - su.height(), sl.width(), su.height()), su,
                           QRect(0, 0, sl.width(), su.height()));
        painter.drawPixmap(QRect(w - sr.width(), h - su.height(), sr.width(), su.height()), su,
                           QRect(su.width() - sr.width(), 0, sr.width(), su.height()));
    }
    // Example: with h 600, a top 30 high and a bottom 10 high, 560 rows are left for the stretched
    // sides.
    const int side_height = std::max(0, h - so.height() - su.height());
    if (!sr.isNull())
        painter.drawPixmap(QRect(w - sr.width(), so.height(), sr.width(), side_height), sr);
    if (!sl.isNull()) painter.drawPixmap(QRect(0, so.height(), sl.width(), side_height), sl);
    painter.drawPixmap(w - 120, 24, logo);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Comic Sans MS")));
    painter.drawText(10, 20, windowTitle());
    painter.end();
    // The frame is kept apart so that the paint pass can restore it under the buttons.
    frame_picture = skin_buffer;
    style_dirty = false;
}

void QSkinWidget::updateAlpha() {
    // A QPainter on the widget is only allowed inside paintEvent, so outside it this only
    // schedules a new pass.
    if (!painting) {
        update();
        return;
    }
    QPainter painter(this);
    // Source mode makes the window's pixels, alpha included, exactly those of the buffer, so
    // transparent parts stay see-through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, skin_buffer);
}

void QSkinWidget::resizeEvent(QResizeEvent*) {
    // skin_buffer keeps its old size until the next paint pass rebuilds it at the new size.
    style_dirty = true;
}

void QSkinWidget::closeEvent(QCloseEvent* event) {
    emit aboutToClose();
    event->accept();
}
