// Process entry of the desktop application.

#include <cstring>

#include <QApplication>

#include "i18n/language.h"
#include "i18n/settings.h"
#include "shell/main_window.h"
#include "shell/messages.h"
#include "shell/startup.h"

namespace {

// kestrafind-launcher asks through this before it restarts the program through pkexec:
// exit status 0 when the user wants administrator rights, 1 when not.
int ask_elevation(int argc, char** argv) {
    load_settings();
    QApplication app(argc, argv);
    return show_warning("elevation_question", short_title(), warning_buttons::yes_no, nullptr) ==
                   QMessageBox::Yes
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--ask-elevation") == 0) return ask_elevation(argc, argv);

    load_settings();

    QApplication app(argc, argv);
    // Held until the process ends.
    single_instance_c instance;
    if (!instance.first()) {
        // Another copy runs for this user: show its window, or say that it runs.
        if (instance.raise_running()) return 0;
        show_warning("already_running", short_title(), warning_buttons::ok, nullptr);
        return 1;
    }
    // Text and the widgets that lay themselves out follow an Arabic interface; the
    // skinned pages keep their fixed places.
    if (language_is_rtl()) app.setLayoutDirection(Qt::RightToLeft);
    main_window_c window;
    QObject::connect(&instance, &single_instance_c::raise_requested, &window, [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    init_c worker;
    QObject::connect(&worker, &init_c::init_finished, &window, &main_window_c::on_init_finished);
    worker.start();
    window.show();
    const int result = app.exec();
    // Destroying a QThread that still runs aborts the process: let device discovery end.
    worker.wait();
    return result;
}
