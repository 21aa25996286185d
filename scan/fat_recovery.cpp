#include "scan/fat_recovery.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include <QDateTime>
#include <QFile>

#include "fat/disk_table.h"
#include "fat/fat_dir.h"
#include "fat/fat_volume.h"
#include "scan/tree_link.h"

namespace {

using namespace std::chrono_literals;

// The one FAT volume object of the process: registered as logical drive 0 by every scan
// and kept mounted afterwards for extract.
fat_volume_s& scan_volume() {
    static fat_volume_s volume;
    return volume;
}

// The volume's window and the disk map are shared by the scan and every extract; this
// keeps them from running at the same time.
std::mutex& scan_volume_guard() {
    static std::mutex guard;
    return guard;
}

constexpr size_t kExtractChunk = 64 * 1024;

}  // namespace

int64_t fat_time_to_unix(uint16_t date, uint16_t time) {
    std::tm tm{};
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = (time >> 11) & 0x1F;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = 0;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

int64_t fat_time_cache::convert(uint16_t date, uint16_t time) {
    auto [it, added] = day_start_.try_emplace(date, 0);
    if (added) it->second = fat_time_to_unix(date, 0);
    if (it->second == 0) return fat_time_to_unix(date, time);  // let mktime judge
    return it->second + ((time >> 11) & 0x1F) * 3600 + ((time >> 5) & 0x3F) * 60 +
           (time & 0x1F) * 2;
}

// One directory level of the walk.
struct fat_recovery_c::level_s {
    fat_dir_s dir;
    uint32_t cluster = 0;       // parent cluster of the entries read here (0 for the root)
    uint32_t real_cluster = 0;  // the directory's own cluster (the root cluster on FAT32)
    uint8_t inside_deleted = 0;
};

fat_recovery_c::fat_recovery_c(QObject* parent) : status_scanner_c(parent) {}

fat_recovery_c::~fat_recovery_c() {
    // A QThread must not be destroyed while it runs: abandon the scan and let it end.
    if (isRunning()) status_.stop = kStopAbandon;
    wait();
}

void fat_recovery_c::set_volume(const volume_item_s& volume) {
    volume_ = volume;
}

void fat_recovery_c::reset() {
    status_.clear();
    table_.clear();
    next_spare_ = kFatSpareKeys;
}

void fat_recovery_c::say(const char* format, ...) {
    if (!diagnostics_) return;
    va_list args;
    va_start(args, format);
    QString line = QString::vasprintf(format, args);
    va_end(args);
    if (line.endsWith(u'\n')) line.chop(1);
    diagnostics_(line);
}

void fat_recovery_c::run() {
    reset();
    std::lock_guard guard(scan_volume_guard());
    QString path = volume_.volume_name;
    if (path.endsWith(u'\\') || path.endsWith(u'/')) path.chop(1);
    const bool mapped = map_volume(path) == 0;
    fat_register_volume(0, &scan_volume());
    say("Start Fat Scan.\n");
    if (mapped) {
        walk_root();
        if (mount_result_ == kFatOk && status_.stop != kStopAbandon) estimate_clusters();
    } else {
        // Going on with what the map held before would scan some other volume.
        mount_result_ = kFatNotReady;
        say("f_opendir failed 1.\n");
    }

    fat_entry_s root;
    root.attributes = kFatAttrDirectory;
    table_[0] = root;
    scan::link_tree<scan::fat_tree_traits>(table_);
}

void fat_recovery_c::walk_root() {
    std::vector<std::unique_ptr<level_s>> stack;
    auto root = std::make_unique<level_s>();
    const int opened = f_opendir(&root->dir, u"/");
    mount_result_ = opened;
    if (opened != kFatOk) {
        say("f_opendir failed 1.\n");
        return;
    }
    const fat_volume_s& volume = scan_volume();
    if (volume.type == kFatType32) root->real_cluster = static_cast<uint32_t>(volume.root_start);
    stack.push_back(std::move(root));

    std::unordered_set<uint32_t> entered;  // clusters already walked as directories
    char16_t long_name[kFatLongNameUnits];

    while (!stack.empty() && status_.stop == kStopNone) {
        while (status_.paused && status_.stop == kStopNone) std::this_thread::sleep_for(100ms);
        if (status_.stop != kStopNone) break;

        const int64_t before = status_.entries_read;
        double progress = static_cast<double>(before) / kFatProgressEntries;
        status_.entries_read = before + 1;
        say("file count:%d\n", static_cast<int>(before + 1));
        status_.progress = progress > 1.0 ? 0.99 : progress;

        level_s& top = *stack.back();
        fat_file_info_s info;
        info.long_name = long_name;
        info.long_name_capacity = kFatLongNameUnits;
        if (f_readdir(&top.dir, &info) != kFatOk) {
            say("f_readdir failed 1.\n");
            stack.pop_back();
            continue;
        }
        if (info.short_name[0] == 0) {
            stack.pop_back();
            continue;
        }
        if (info.short_name[0] == u'.') continue;
        // Without a cluster only an empty deleted file is anything to list.
        if (info.start_cluster == 0 &&
            ((info.attributes & kFatAttrDirectory) || info.size != 0 ||
             !((info.attributes & kFatAttrDeleted) || top.inside_deleted)))
            continue;
        // A deleted folder's cluster may hold anything by now; only entries that could
        // be real are worth listing.
        if (top.inside_deleted && !info.plausible) continue;
        // Whatever sits in a deleted folder is deleted too, whatever its own first byte.
        const uint8_t attributes = info.attributes | (top.inside_deleted ? kFatAttrDeleted : 0);
        if (!(attributes & (kFatAttrDirectory | kFatAttrDeleted))) continue;
        const bool is_dir = (info.attributes & kFatAttrDirectory) != 0;
        if (is_dir) {
            // A directory that points back at itself or an ancestor is a loop, not a folder.
            bool loop = false;
            for (const auto& level : stack)
                loop = loop || level->real_cluster == info.start_cluster;
            if (loop) continue;
        }

        fat_entry_s entry;
        entry.in_deleted_directory = top.inside_deleted;
        entry.attributes = attributes;
        entry.modified = times_.convert(info.write_date, info.write_time);
        entry.created = times_.convert(info.create_date, info.create_time);
        entry.start_cluster = info.start_cluster;
        entry.first_cluster = info.start_cluster;
        entry.size = info.size;
        entry.parent_cluster = top.cluster;
        const char16_t* name = long_name[0] ? long_name : info.short_name;
        for (size_t i = 0; i + 1 < entry.name.size() && name[i]; ++i) entry.name[i] = name[i];

        if (!keep(entry) || !is_dir || entered.count(entry.start_cluster)) continue;
        if (stack.size() >= static_cast<size_t>(kFatMaxWalkDepth)) continue;
        const bool child_deleted = top.inside_deleted || (entry.attributes & kFatAttrDeleted);
        // A deleted folder is entered only while its cluster still holds that folder:
        // otherwise every slot of whatever data took it would pass for a deleted file.
        if (child_deleted &&
            !fat_folder_head_matches(&scan_volume(), entry.start_cluster, top.cluster))
            continue;
        auto child = std::make_unique<level_s>();
        if (f_opendir(&child->dir, u"/") != kFatOk) {
            say("f_opendir failed 2.\n");
            continue;
        }
        child->dir.start_cluster = entry.start_cluster;
        child->dir.current_cluster = entry.start_cluster;
        entered.insert(entry.start_cluster);
        if (f_readdir(&child->dir, nullptr) != kFatOk) {
            say("f_readdir failed 1.\n");
            continue;
        }
        child->cluster = entry.start_cluster;
        child->real_cluster = entry.start_cluster;
        child->inside_deleted = child_deleted ? 1 : 0;
        stack.push_back(std::move(child));
    }
}

bool fat_recovery_c::keep(const fat_entry_s& entry) {
    const bool file = !(entry.attributes & kFatAttrDirectory);
    if (file && entry.start_cluster == 0) {
        keep_spare(entry);
        return false;
    }
    auto [it, inserted] = table_.try_emplace(entry.start_cluster, entry);
    if (inserted) {
        ++status_.found;
        return true;
    }
    fat_entry_s& existing = it->second;
    const bool existing_file = !(existing.attributes & kFatAttrDirectory);
    bool replace;
    if (existing.in_deleted_directory == 0 && entry.in_deleted_directory == 1) {
        replace = false;
    } else if (!(entry.attributes & kFatAttrDeleted)) {
        replace = true;  // a live directory holds the cluster now
    } else {
        // A deleted entry never displaces a live directory: the cluster is the
        // directory's now, and its contents must stay reachable.
        const bool existing_live_dir =
            (existing.attributes & (kFatAttrDirectory | kFatAttrDeleted)) == kFatAttrDirectory;
        replace = !existing_live_dir && entry.created > existing.created;
    }
    // Two deleted files may well share a first cluster (one was written where the other
    // had been); the one that loses the key is still a deleted file to list.
    if (!replace) {
        if (file) keep_spare(entry);
        return false;
    }
    if (existing_file) keep_spare(existing);
    existing = entry;
    return true;
}

void fat_recovery_c::keep_spare(const fat_entry_s& entry) {
    if (next_spare_ == UINT32_MAX) return;
    fat_entry_s spare = entry;
    spare.start_cluster = next_spare_++;
    table_.emplace(spare.start_cluster, spare);
    ++status_.found;
}

void fat_recovery_c::estimate_clusters() {
    fat_free_map map;
    bool any = false;
    for (const auto& [key, e] : table_) any = any || !(e.attributes & kFatAttrDirectory);
    if (!any || map.build(&scan_volume()) != kFatOk) return;
    for (auto& [key, e] : table_)
        if (!(e.attributes & kFatAttrDirectory))
            e.clusters_in_use = map.clusters_in_use(e.first_cluster, e.size);
}

int fat_recovery_c::extract(int64_t id, QString path) {
    std::lock_guard guard(scan_volume_guard());
    if (id < 0 || id > int64_t{UINT32_MAX}) return -1;
    auto it = table_.find(static_cast<uint32_t>(id));
    if (it == table_.end()) return -1;
    const fat_entry_s& entry = it->second;

    fat_file_s file;
    file.volume = &scan_volume();
    file.mount_id = scan_volume().mount_id;
    file.mode = kFatFileRead;
    file.size = entry.size;
    file.start_cluster = entry.first_cluster;

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    std::vector<uint8_t> buffer(kExtractChunk);
    // A deleted file's chain is free: its clusters are the free ones from its start on,
    // those that live files hold now are not its own.
    const fat_read_order order = (entry.attributes & kFatAttrDeleted)
                                     ? fat_read_order::free_clusters
                                     : fat_read_order::chain;
    bool failed = false;
    for (;;) {
        uint32_t got = 0;
        const int res = fat_read_file(&file, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                      &got, order);
        if (got > 0 && out.write(reinterpret_cast<const char*>(buffer.data()), got) !=
                           static_cast<qint64>(got))
            failed = true;
        if (res != kFatOk || extract_cancelled()) failed = true;
        if (failed || got == 0) break;
    }
    // The recovered file carries the time it was last written on the volume.
    if (entry.modified > 0 && out.flush())
        out.setFileTime(QDateTime::fromSecsSinceEpoch(entry.modified),
                        QFileDevice::FileModificationTime);
    out.close();
    if (out.error() != QFileDevice::NoError) failed = true;
    return (failed || file.position < file.size) ? -1 : 0;
}

int fat_recovery_c::source_path(int64_t id, std::wstring* out) {
    if (id < 0 || id > int64_t{UINT32_MAX}) return -1;
    return scan::build_source_path<scan::fat_tree_traits>(table_, static_cast<uint32_t>(id),
                                                          volume_.path, out);
}
