/*
 * Gives the GUI tests a way to answer modal message boxes, a device catalog built from attached
 * disk images, synthetic mouse input and a test entry point. A box_answerer's 5 ms timer keeps
 * firing inside the nested event loop of any open QMessageBox, so poll() can record the box and
 * answer it while the code under test is blocked in exec(). scoped_image_catalog installs an
 * image_catalog for its lifetime and detaches all images on both ends. main() points settings at a
 * temporary folder and loads them before it creates QApplication and runs the tests.
 */
#include "gui_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "fat/disk_table.h"
#include "i18n/settings.h"

namespace gui_test {

// The timer belongs to this thread, so it fires from whatever event loop is spinning, including a
// message box's own exec() loop.
box_answerer::box_answerer(answer reply) : reply_(reply) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
}

void box_answerer::poll() {
    // Another kind of modal widget gives null here and is left alone, and a box that is not yet
    // shown is picked up on a later tick.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    box_seen_s seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.parent = box->parentWidget();
    seen.buttons = box->standardButtons();
    // A default button that is not a standard button, or no default button at all, is recorded as
    // NoButton.
    seen.default_button = box->defaultButton() ? box->standardButton(box->defaultButton())
                                               : QMessageBox::NoButton;
    seen.flags = box->windowFlags();
    // Compares pixel data with the application icon resource, so a test can tell whether the box
    // shows the program's icon.
    seen.icon_is_application_icon =
        box->iconPixmap().toImage() == QPixmap(QStringLiteral(":/images/top.ico")).toImage();
    // Recorded before answering, so the entry holds the box as it was shown.
    seen_.push_back(seen);
    switch (reply_) {
        // Ok and Yes both accept: a flow may ask a question before it reports.
        case answer::ok:
            (box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)
                                          : box->button(QMessageBox::Yes))->click();
            break;
        case answer::yes:
            (box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)
                                           : box->button(QMessageBox::Ok))->click();
            break;
        case answer::no:
            (box->button(QMessageBox::No) ? box->button(QMessageBox::No)
                                          : box->button(QMessageBox::Ok))->click();
            break;
        case answer::escape:
            // Escape and Return go through the box's own key handling, so the result depends on
            // the box's escape and default buttons.
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case answer::enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case answer::close:
            // Closes the box as the window's close control would, without pressing any button.
            box->close();
            break;
    }
}

// Drive n is the n-th attached image, and nullopt past the end. With the fixed geometry a cylinder
// is 512 × 63 × 255 = 8,225,280 bytes, so a 64 MiB image of 67,108,864 bytes gives 8 cylinders
// because the remainder is dropped.
std::optional<platform::drive_info_s> image_catalog::drive(int n) {
    const QStringList images = platform::attached_images();
    if (n < 0 || n >= images.size()) return std::nullopt;
    platform::drive_info_s info;
    info.path = images[n];
    info.size = static_cast<uint64_t>(QFileInfo(images[n]).size());
    info.geometry.bytes_per_sector = 512;
    info.geometry.sectors_per_track = 63;
    info.geometry.tracks_per_cylinder = 255;
    info.geometry.cylinders = static_cast<int64_t>(info.size / (512ull * 63 * 255));
    info.is_image = true;
    return info;
}

std::optional<std::vector<platform::volume_info_s>> image_catalog::volumes() {
    return platform::attached_image_volumes();
}

scoped_image_catalog::scoped_image_catalog() {
    // Detaching before installing keeps images from an earlier test out of the lists.
    platform::detach_all_images();
    platform::set_catalog_for_testing(&catalog_);
}

scoped_image_catalog::~scoped_image_catalog() {
    // The disk table is shut down while this catalog is still installed, and only then is the
    // catalog removed and the images detached.
    disk_table_shutdown();
    platform::set_catalog_for_testing(nullptr);
    platform::detach_all_images();
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    // The local position is also mapped to global coordinates. sendEvent delivers the event
    // synchronously and passes it through event filters.
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void click_at(QWidget* w, QPoint pos) {
    send_mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
    // Buttons holds the state after the event, so it is LeftButton on press and NoButton on
    // release.
    send_mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

void double_click_at(QWidget* w, QPoint pos) {
    // Press, release, double-click, release is the sequence a platform sends for a double click.
    click_at(w, pos);
    send_mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    send_mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

namespace {
// Set by main() to its local temporary folder. settings_folder() dereferences it, so the folder is
// only valid while the tests run.
QTemporaryDir* folder = nullptr;
}

QString settings_folder() {
    return folder->path();
}

}  // namespace gui_test

namespace {

// The offscreen platform reports that it cannot pass size hints for every window.
QtMessageHandler default_handler = nullptr;
void quiet_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Only messages containing "propagateSizeHints" are dropped, and all others go to the handler
    // that was installed before.
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    default_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // Installed first so that messages from the rest of start-up are filtered too.
    default_handler = qInstallMessageHandler(quiet_handler);
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The texts come from the build's language.ini; settings are written to a
    // throw-away folder, never beside the program.
    QTemporaryDir folder;
    gui_test::folder = &folder;
    // The copy has to exist before settings_set_folder and load_settings read from the folder.
    QFile::copy(QStringLiteral(KF_BINARY_DIR "/language.ini"),
                QDir(folder.path()).filePath(QStringLiteral("language.ini")));
    settings_set_folder(folder.path());
    load_settings();
    // Created after the settings are loaded and before any test builds a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
