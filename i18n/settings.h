#pragma once
// The settings file Kestrafind.ini (language and recovery folder) and the per-user
// initial-settings store that may name the language.

#include <memory>
#include <optional>

#include <QSettings>
#include <QString>

extern std::unique_ptr<QSettings> app_settings;
extern QString recovery_folder_value;
extern QString language_value;

// Creates app_settings, settles the language and loads the texts. Always 0.
int load_settings();
// Writes both keys and flushes the file. Always 0.
int save_settings();
// The language named by the per-user initial-settings value "language" (1-10).
std::optional<QString> registry_language_name();

// Where the settings file and the language file are read from. By default the settings
// live in the user's configuration folder ($XDG_CONFIG_HOME/kestrafind/Kestrafind.ini)
// and language.ini is the first one found by platform::find_data_file; a test or tool
// that names a folder gets both from there.
void settings_set_folder(const QString& folder);
