#include "platform/data_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

const QString kSubfolder = QStringLiteral("kestrafind");

// The program's own folder. /proc/self/exe also works before a QCoreApplication exists,
// which the desktop program needs: it loads its texts before building the application.
QString program_folder() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    if (!target.isEmpty()) return QFileInfo(target).absolutePath();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

}  // namespace

QStringList data_file_places(const QString& name) {
    QStringList places;
    places << QDir::current().filePath(name);
    const QString beside = program_folder();
    if (!beside.isEmpty()) {
        places << QDir(beside).filePath(name);
        // An install moved to another prefix (or unpacked under DESTDIR) keeps its data
        // at ../share/kestrafind from its bin/ folder.
        places << QDir::cleanPath(beside + QStringLiteral("/../share/kestrafind/") + name);
    }
    places << QDir(QStringLiteral(KF_DATA_DIR)).filePath(name);
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        places << QDir(base).filePath(kSubfolder + u'/' + name);
    places.removeDuplicates();
    return places;
}

QString find_data_file(const QString& name) {
    for (const QString& place : data_file_places(name))
        if (QFileInfo(place).isFile()) return place;
    return {};
}

QString user_config_folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(kSubfolder);
}

QString user_data_folder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(kSubfolder);
}

}  // namespace platform
