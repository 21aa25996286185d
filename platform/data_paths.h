#pragma once
// Where the programs find the files they ship with and where they keep the user's own.
//
// Shipped files (language.ini, Kestrafind.conf) are looked for, in this order: the
// working folder (a build folder or a portable copy), the folder of the program,
// ../share/kestrafind from the program's folder (an install under any prefix), the data
// folder of the configured install prefix, then every XDG data folder's kestrafind/. An installed program finds its files from any working
// folder; a build folder still wins, so a developer's edit is what runs.

#include <QString>
#include <QStringList>

namespace platform {

// The first existing place of `name`, or an empty string when it is nowhere.
QString find_data_file(const QString& name);
// Every place `name` is looked for, in order: what a "not found" message lists.
QStringList data_file_places(const QString& name);

// The user's own folders: $XDG_CONFIG_HOME/kestrafind for settings and
// $XDG_DATA_HOME/kestrafind for logs and partition-table backups. Not created here.
QString user_config_folder();
QString user_data_folder();

}  // namespace platform
