#pragma once
// Moves the skinned window by its title area and resizes it by its edges, and feeds
// the window's mouse events to the title-strip buttons first. The window system does
// the actual move or resize (QWindow::startSystemMove / startSystemResize), so it works
// the same under X11, Wayland and Windows.

#include <QObject>
#include <QPoint>

class QEvent;
class QMouseEvent;
class QSkinWidget;

class QSkinWidgetResizeHandler : public QObject {
    Q_OBJECT
public:
    // What the last left-button press on the window started.
    enum class press_result { none, move, resize };

    explicit QSkinWidgetResizeHandler(QSkinWidget* window);

    // Switched by the window's press handler: off below the title area and on buttons.
    void setMovingEnabled(bool enabled) { moving_enabled = enabled; }
    bool isMovingEnabled() const { return moving_enabled; }
    press_result last_press() const { return last_press_result; }

    // Which window edges lie under `pos` (window coordinates); none while maximised.
    Qt::Edges edges_at(const QPoint& pos) const;

    static constexpr int kEdgeWidth = 4;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start_move_or_resize();
    void reset_buttons();
    void update_cursor(const QPoint& pos);

    QSkinWidget* skin_window;
    bool moving_enabled = true;
    press_result last_press_result = press_result::none;
    // The move or resize starts once the pointer has really been dragged, so that a
    // plain click or a double click on the title stays with the window.
    bool drag_pending = false;
    Qt::Edges press_edges;
    QPoint press_position;  // global
    bool cursor_set = false;
};
