// Process entry of the desktop application.

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "i18n/settings.h"
#include "shell/main_window.h"
#include "shell/startup.h"

namespace {

// language.ini and the settings file are read from the working directory. Started from
// elsewhere (a desktop menu, another folder), the program would come up without a
// single text; then the folder of the program itself is used.
void choose_settings_folder() {
    if (QFileInfo::exists(QStringLiteral("language.ini"))) return;
    const QFileInfo program(QStringLiteral("/proc/self/exe"));
    const QString folder = QFileInfo(program.canonicalFilePath()).absolutePath();
    if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("language.ini"))))
        settings_set_folder(folder);
}

}  // namespace

int main(int argc, char** argv) {
    // Held until the process ends.
    const auto instance = acquire_single_instance();
    if (!instance) return -1;

    choose_settings_folder();
    load_settings();

    QApplication app(argc, argv);
    main_window_c window;
    init_c worker;
    QObject::connect(&worker, &init_c::init_finished, &window, &main_window_c::on_init_finished);
    worker.start();
    window.show();
    const int result = app.exec();
    // Destroying a QThread that still runs aborts the process: let device discovery end.
    worker.wait();
    return result;
}
