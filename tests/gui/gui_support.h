#pragma once
// Shared pieces of the desktop-application tests: answering modal boxes without
// blocking, a device catalog that lists only attached disk images, and synthetic mouse
// events that go through the window's event filter like real ones.

#include <vector>

#include <QEvent>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QTimer>

#include "platform/catalog.h"

class QWidget;

namespace gui_test {

enum class answer { ok, yes, no, escape, enter, close };

struct box_seen_s {
    QString title;
    QString text;
    QWidget* parent = nullptr;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    bool icon_is_application_icon = false;
    Qt::WindowFlags flags;
};

// While alive, answers every message box that becomes the active modal widget (a timer
// polls from inside the box's own event loop) and records what the box showed.
class box_answerer {
public:
    explicit box_answerer(answer reply);
    const std::vector<box_seen_s>& seen() const { return seen_; }
    size_t count() const { return seen_.size(); }
    const box_seen_s& last() const { return seen_.back(); }

private:
    void poll();
    answer reply_;
    QTimer timer_;
    std::vector<box_seen_s> seen_;
};

// The drives are the attached disk images, the volumes what they hold; nothing of the
// machine's own disks is looked at.
class image_catalog : public platform::Catalog {
public:
    std::optional<platform::drive_info_s> drive(int n) override;
    std::optional<std::vector<platform::volume_info_s>> volumes() override;
    bool may_read(const platform::volume_info_s&) override { return true; }
};

// Installs an image_catalog for the life of the object and clears attached images.
class scoped_image_catalog {
public:
    scoped_image_catalog();
    ~scoped_image_catalog();

private:
    image_catalog catalog_;
};

// Sends a mouse event to `w` as the platform would (through event filters).
void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                Qt::MouseButtons buttons);
void click_at(QWidget* w, QPoint pos);
void double_click_at(QWidget* w, QPoint pos);

// Where language.ini and Kestrafind.ini live for the test run.
QString settings_folder();

}  // namespace gui_test
