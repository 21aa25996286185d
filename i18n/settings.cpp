/*
 * Keeps Kestrafind.ini in a shared QSettings and mirrors its two keys, recovery folder and
 * language, in globals. load_settings opens app_settings and settles the language: from the file,
 * else from the per-user store, else English. It then loads language.ini twice, English first, so
 * keys the chosen section lacks keep their English text. save_settings writes nothing until
 * load_settings has created app_settings. settings_set_folder, called before load_settings, sends
 * both files to one folder.
 */
#include "i18n/settings.h"

#include <QDir>

#include "i18n/language.h"
#include "platform/data_paths.h"

std::unique_ptr<QSettings> app_settings;
QString recovery_folder_value;
QString language_value;

namespace {

// Set by tests and tools: both files are then read from (and written to) that folder.
QString settings_folder;

QString settings_file() {
    const QString folder =
        settings_folder.isEmpty() ? platform::user_config_folder() : settings_folder;
    return QDir(folder).filePath(QStringLiteral("Kestrafind.ini"));
}

QString language_file() {
    if (!settings_folder.isEmpty()) return QDir(settings_folder).filePath(QStringLiteral("language.ini"));
    return platform::find_data_file(QStringLiteral("language.ini"));
}

}  // namespace

void settings_set_folder(const QString& folder) { settings_folder = folder; }

std::optional<QString> registry_language_name() {
    static const char16_t* const names[] = {u"English",  u"Deutsch",  u"Español",    u"Français",
                                            u"Italiano", u"日本語",   u"简体中文",   u"繁體中文",
                                            u"Nederlands", u"Português"};
    // The per-user native store of Qt stands in for HKCU\SOFTWARE\Kestrafind_Init.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kestrafind_Init"));
    bool ok = false;
    const uint number = store.value(QStringLiteral("language")).toUInt(&ok);
    // Values count from 1, e.g. 3 gives Español; a non-number, 0 or anything above 10 yields
    // nothing.
    if (!ok || number < 1 || number > 10) return std::nullopt;
    return QString::fromUtf16(names[number - 1]);
}

int load_settings() {
    app_settings = std::make_unique<QSettings>(settings_file(), QSettings::IniFormat);
    recovery_folder_value = app_settings->value(QStringLiteral("recovery_folder")).toString();
    language_value = app_settings->value(QStringLiteral("language")).toString();
    if (language_value.isEmpty()) {
        // A language found in the per-user store is written into the settings file at once, so
        // later starts read it from there.
        if (auto name = registry_language_name()) {
            language_value = *name;
            app_settings->setValue(QStringLiteral("language"), language_value);
            app_settings->sync();
        } else {
            language_value = QStringLiteral("English");
        }
    }
    // No language file anywhere: the texts stay empty, as with a damaged file.
    const QString file = language_file();
    // Without a language file the mutex-guarded tables keep whatever they held.
    if (file.isEmpty()) return 0;
    load_language(QStringLiteral("English"), false, file);
    load_language(language_value, true, file);
    return 0;
}

int save_settings() {
    if (!app_settings) return 0;
    app_settings->setValue(QStringLiteral("recovery_folder"), recovery_folder_value);
    app_settings->setValue(QStringLiteral("language"), language_value);
    app_settings->sync();
    return 0;
}
