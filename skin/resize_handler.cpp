/*
 * Works as an event filter on the skinned window and on each widget child added later, and turns
 * left-button drags into window-system moves or resizes. Each press, move and release is first
 * handed to the window's own handlers. That way the title-strip buttons update, and the window's
 * press handler sets moving_enabled before this filter reads it. A press only records what a drag
 * would start; the move or resize begins once the pointer has travelled the platform drag
 * distance. While no button is held, the cursor shows which edge is under it.
 */
#include "skin/resize_handler.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QWindow>

#include "skin/skin_widget.h"

QSkinWidgetResizeHandler::QSkinWidgetResizeHandler(QSkinWidget* window)
    : QObject(window), skin_window(window) {
    window->installEventFilter(this);
}

Qt::Edges QSkinWidgetResizeHandler::edges_at(const QPoint& pos) const {
    Qt::Edges edges;
    // A maximised window has no resizable edges, so it gets neither a resize cursor nor a resize
    // drag.
    if (!skin_window->normal_size()) return edges;
    // With width 800 and kEdgeWidth 4, x 0–3 is the left edge and x 796–799 the right edge; a
    // point inside two strips, such as (2, 2), gives a corner.
    if (pos.x() < kEdgeWidth) edges |= Qt::LeftEdge;
    if (pos.x() >= skin_window->width() - kEdgeWidth) edges |= Qt::RightEdge;
    if (pos.y() < kEdgeWidth) edges |= Qt::TopEdge;
    if (pos.y() >= skin_window->height() - kEdgeWidth) edges |= Qt::BottomEdge;
    return edges;
}

bool QSkinWidgetResizeHandler::eventFilter(QObject* watched, QEvent* event) {
    if (watched != skin_window) {
        // The pointer went from the title strip straight into a page: the window itself
        // sees no move and no leave, so its buttons are put back to normal here.
        if (event->type() == QEvent::Enter) reset_buttons();
        return false;
    }
    switch (event->type()) {
        case QEvent::ChildAdded:
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                child->installEventFilter(this);
            break;
        case QEvent::ChildRemoved:
            // Removing a filter that was never installed does nothing, so non-widget children pass
            // through here without effect.
            static_cast<QChildEvent*>(event)->child()->removeEventFilter(this);
            break;
        case QEvent::Leave:
            reset_buttons();
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            skin_window->mousePressEvent(mouse);
            if (mouse->button() == Qt::LeftButton) {
                const QPoint pos = mouse->position().toPoint();
                // Below the title area moving is off but the edges still resize; in the
                // title area moving is off only because a button took the press.
                const bool on_button = pos.y() <= 100 && !moving_enabled;
                // Example: a press at y 300 on a window 304 high finds moving already off and no
                // button hit. It lies on the bottom edge (300 >= 304 - 4), so a resize is
                // recorded.
                if (on_button)
                    last_press_result = press_result::none;
                else if (edges_at(pos))
                    last_press_result = press_result::resize;
                else if (moving_enabled)
                    last_press_result = press_result::move;
                else
                    last_press_result = press_result::none;
                press_edges = edges_at(pos);
                press_position = mouse->globalPosition().toPoint();
                drag_pending = last_press_result != press_result::none;
            }
            return true;  // handled here; the window must not see the press twice
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            skin_window->mouseMoveEvent(mouse);
            // Example with a drag distance of 10: after a press at (100, 10), the pointer at (104,
            // 12) has moved 6, so nothing starts yet.
            if (drag_pending && (mouse->buttons() & Qt::LeftButton)) {
                const QPoint moved = mouse->globalPosition().toPoint() - press_position;
                if (moved.manhattanLength() >= QApplication::startDragDistance()) {
                    drag_pending = false;
                    start_move_or_resize();
                }
            } else if (mouse->buttons() == Qt::NoButton) {
                update_cursor(mouse->position().toPoint());
            }
            return true;
        }
        case QEvent::MouseButtonRelease:
            // A release before the drag distance is reached starts nothing, so the press stays a
            // plain click.
            drag_pending = false;
            skin_window->mouseReleaseEvent(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::WindowActivate:
            skin_window->repaint();
            break;
        default:
            break;
    }
    return false;
}

void QSkinWidgetResizeHandler::reset_buttons() {
    bool changed = false;
    for (const auto& b : skin_window->buttons()) {
        // The state is reset on its own line, so every button is cleared even after the first
        // change has short-circuited the test.
        changed = changed || b->state != kButtonNormal;
        b->state = kButtonNormal;
    }
    if (changed) skin_window->update();
}

void QSkinWidgetResizeHandler::start_move_or_resize() {
    QWindow* handle = skin_window->windowHandle();
    // With no native window yet, or after a press that started nothing, the pointer stays with the
    // application.
    if (!handle) return;
    // The window system takes over the pointer until the button is released.
    if (last_press_result == press_result::resize)
        handle->startSystemResize(press_edges);
    else if (last_press_result == press_result::move)
        handle->startSystemMove();
}

void QSkinWidgetResizeHandler::update_cursor(const QPoint& pos) {
    const Qt::Edges edges = edges_at(pos);
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Opposite corners share a diagonal cursor; a lone side edge gives a horizontal or vertical
    // cursor.
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    // unsetCursor runs only when this handler had set a cursor, so it runs once each time the
    // pointer leaves the edges.
    if (shape == Qt::ArrowCursor) {
        if (cursor_set) skin_window->unsetCursor();
        cursor_set = false;
    } else {
        skin_window->setCursor(shape);
        cursor_set = true;
    }
}
