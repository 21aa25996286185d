// The settings file reader on arbitrary bytes.
#include <cstdint>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "i18n/language.h"
#include "i18n/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    // Runs once: points the per-user native store and the settings folder into the temporary
    // directory, so each run reads only the written file.
    static const bool once = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("user")));
        settings_set_folder(dir.path());
        return true;
    }();
    (void)once;
    {
        QFile f(dir.filePath(QStringLiteral("Kestrafind.ini")));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    // Dropping app_settings before and after the load makes load_settings build a new QSettings
    // over the freshly written file each time.
    app_settings.reset();
    load_settings();
    app_settings.reset();
    return 0;
}
