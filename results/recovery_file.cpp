#include "results/recovery_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "platform/catalog.h"
#include "platform/destination.h"
#include "platform/output_file.h"
#include "scan/output_names.h"

recovery_file_c::recovery_file_c(QObject* parent) : QThread(parent) {}

recovery_file_c::~recovery_file_c() {
    request_stop();
    wait();
}

void recovery_file_c::prepare(const QDir& folder, const std::vector<recovery_item_s>& rows,
                              extract_fn fn, check_fn check_first) {
    destination = folder;
    items.clear();
    for (const auto& row : rows)
        if (row.checked) items.push_back(row);
    extract = std::move(fn);
    check = std::move(check_first);
    refusal_.clear();
    done_count = 0;
    ok_count = 0;
    failed_count = 0;
    stop_requested = false;
}

void recovery_file_c::run() {
    // Names come from the disk: the namer keeps every file inside the folder and gives
    // two rows of the same name two files.
    if (check) {
        refusal_ = check();
        if (!refusal_.isEmpty()) return;
    }
    scan::output_namer namer(destination.path());
    for (const auto& item : items) {
        if (stop_requested) break;
        const QString path = namer.path_for(item.name);
        const int result = extract ? extract(item, path) : -1;
        if (result != 0 && stop_requested) {
            // Cut short by the stop: what was written of it is no file the user wants.
            QFile::remove(path);
            break;
        }
        if (result == 0) {
            ++ok_count;
            keep_modification_time(path, item.date1);
        } else {
            ++failed_count;
        }
        ++done_count;
    }
}

void keep_modification_time(const QString& path, int64_t seconds) {
    if (seconds <= 0) return;
    QFile file(path);
    if (!file.open(QIODevice::Append)) return;
    file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC),
                     QFileDevice::FileModificationTime);
}

bool folder_on_volume(const QString& folder, const volume_item_s& volume) {
    const QStorageInfo storage(folder);
    if (!storage.isValid()) return false;
    const QString device = QString::fromLocal8Bit(storage.device());
    auto same_node = [](const QString& a, const QString& b) {
        if (a.isEmpty() || b.isEmpty()) return false;
        if (a == b) return true;
        const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
        return !ca.isEmpty() && ca == cb;
    };
    if (same_node(device, volume.device_name)) return true;
    // The same disk, or a loop device of the scanned image, mounted in any way.
    QString source = volume.volume_name;
    if (source.endsWith(u'/') || source.endsWith(u'\\')) source.chop(1);
    if (platform::folder_on_source(folder, source, nullptr)) return true;
    // The volume's mount points, as the platform knows them now.
    QStringList mounts;
    if (!volume.path.isEmpty() && volume.path != volume.device_name) mounts << volume.path;
    if (auto info = platform::catalog().find_volume(volume.disk_number, volume.partition_number))
        mounts << info->mount_paths;
    const QString root = QDir::cleanPath(storage.rootPath());
    for (const QString& m : mounts)
        if (!m.isEmpty() && QDir::cleanPath(m) == root) return true;
    return false;
}
