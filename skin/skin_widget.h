#pragma once
// The frameless window that draws its own frame. Every paint pass composes the frame,
// the named child widgets and the title-strip buttons into one image, skin_buffer, and
// that image becomes the window's whole picture; its transparent pixels give the
// window its rounded corners and soft border.

#include <memory>
#include <vector>

#include <QByteArray>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "skin/skin_buttons.h"

class QSkinWidgetResizeHandler;

class QSkinWidget : public QWidget {
    Q_OBJECT
    friend class QSkinWidgetResizeHandler;

public:
    using skin_button = button_c<QSkinWidget>;

    explicit QSkinWidget(QWidget* parent = nullptr);
    ~QSkinWidget() override;

    virtual void show_page(int index) = 0;
    virtual void reset_recovery_page() = 0;

    // Maximises to the screen's available area or restores the saved geometry; returns
    // the new is_normal_size.
    bool toggle_maximized();

    // System actions, run by the system buttons.
    void action_close();
    void action_maximize();
    void action_restore();
    void action_minimize();
    void action_settings();
    // Top-button actions; the main window decides what they do.
    virtual void action_undelete_files() {}
    virtual void action_partition_recovery() {}
    virtual void action_raw_recovery() {}

    const std::vector<std::unique_ptr<skin_button>>& buttons() const { return skin_buttons; }
    skin_button* maximize_button() const { return max_button; }
    QMenu* settings_menu() const { return main_menu; }
    const QPixmap& window_image() const { return skin_buffer; }
    QSkinWidgetResizeHandler* mouse_handler() const { return resize_handler; }
    bool normal_size() const { return is_normal_size; }
    bool frame_dirty() const { return style_dirty; }

    // Whether the next volume scan is a signature scan; set by the top buttons.
    bool raw_scan_mode = false;

signals:
    void aboutToClose();

public slots:
    void updateStyle();
    void setLayered();
    void updateAlpha();
    virtual void on_click_close();
    virtual void on_click_help();
    virtual void on_click_language();
    virtual void on_click_open_image();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // The window rectangle the buttons are placed in (window coordinates).
    QRect button_area() const { return rect(); }

private:
    void build_settings_menu();
    void add_button(std::unique_ptr<skin_button> button, const QString& normal,
                    const QString& hover, const QString& pressed, const QRect& rect,
                    skin_button::action_t action);

    bool style_dirty = true;
    QPixmap skin_buffer;
    QSkinWidgetResizeHandler* resize_handler = nullptr;  // owned as a child QObject
    std::vector<std::unique_ptr<skin_button>> skin_buttons;
    QPixmap logo;
    skin_button* max_button = nullptr;  // points into skin_buttons
    QMenu* main_menu = nullptr;         // owned as a child QObject
    QByteArray saved_geometry;
    bool is_normal_size = true;

    QPixmap frame_top, frame_left, frame_right, frame_bottom;
    QPixmap frame_picture;  // the frame alone, as updateStyle() last drew it
    // Runs for the life of the window; keeps the picture current while scans progress.
    std::unique_ptr<QTimer> repaint_timer;
    bool painting = false;  // inside paintEvent: updateAlpha may draw on the window
};
