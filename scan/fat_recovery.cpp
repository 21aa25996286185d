#include "scan/fat_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "fat/disk_table.h"
#include "fat/fat_dir.h"
#include "fat/fat_volume.h"
#include "platform/output_file.h"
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
constexpr uint32_t kAnyFolder = UINT32_MAX;
constexpr uint8_t kNoDrive = 0xFF;  // beyond the drive table: every read fails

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
    uint32_t cluster = 0;       // parent key of the entries read here (0 for the root)
    uint32_t real_cluster = 0;  // the directory's own cluster (the root cluster on FAT32)
    uint8_t inside_deleted = 0;
    // A folder cluster found by the free-cluster search: its entries may repeat ones
    // listed already, and the folder its subfolders' ".." must name is not known.
    bool orphan = false;
    // The cluster a subfolder's ".." names when it is a subfolder of this folder:
    // kAnyFolder when that is not known.
    uint32_t dotdot = 0;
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
    entered_.clear();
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
    drive_path_ = mapped ? disk_path(volume_map[0].drive) : QString();
    identity_ = {};
    if (mapped) platform::identify_path(path, &identity_);
    fat_register_volume(0, &scan_volume());
    say("Start Fat Scan.\n");
    if (mapped) {
        walk_root();
        fat_free_map map;
        if (mount_result_ == kFatOk && status_.stop == kStopNone &&
            map.build(&scan_volume()) == kFatOk) {
            find_orphans(map);
            if (status_.stop != kStopAbandon) estimate_clusters(map);
        }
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
    level_stack stack;
    auto root = std::make_unique<level_s>();
    const int opened = f_opendir(&root->dir, u"/");
    device_sector_bytes_ = scan_volume().sector_bytes;
    boot_sector_bytes_ = scan_volume().boot_sector_bytes;
    mount_result_ = opened;
    if (opened != kFatOk) {
        say("f_opendir failed 1.\n");
        return;
    }
    const fat_volume_s& volume = scan_volume();
    if (volume.type == kFatType32) root->real_cluster = static_cast<uint32_t>(volume.root_start);
    stack.push_back(std::move(root));
    walk(stack);
}

bool fat_recovery_c::enter(level_stack& stack, uint32_t cluster, uint32_t parent_key,
                           uint32_t dotdot, bool inside_deleted, bool orphan) {
    auto level = std::make_unique<level_s>();
    if (f_opendir(&level->dir, u"/") != kFatOk) {
        say("f_opendir failed 2.\n");
        return false;
    }
    level->dir.start_cluster = cluster;
    level->dir.current_cluster = cluster;
    entered_.insert(cluster);
    if (f_readdir(&level->dir, nullptr) != kFatOk) {
        say("f_readdir failed 1.\n");
        return false;
    }
    level->cluster = parent_key;
    level->real_cluster = cluster;
    level->inside_deleted = inside_deleted ? 1 : 0;
    level->orphan = orphan;
    level->dotdot = dotdot;
    stack.push_back(std::move(level));
    return true;
}

void fat_recovery_c::walk(level_stack& stack) {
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
            // A later cluster of a deleted folder has no chain to follow: reading stops at
            // its end, which is no failure worth a line.
            if (!top.orphan) say("f_readdir failed 1.\n");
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

        if (top.orphan && already_listed(entry)) continue;
        if (!keep(entry) || !is_dir || entered_.count(entry.start_cluster)) continue;
        if (stack.size() >= static_cast<size_t>(kFatMaxWalkDepth)) continue;
        const bool child_deleted = top.inside_deleted || (entry.attributes & kFatAttrDeleted);
        // A deleted folder is entered only while its cluster still holds that folder:
        // otherwise every slot of whatever data took it would pass for a deleted file. In
        // a cluster found by the free-cluster search the folder's own cluster is the one
        // ".." must name, and that is known only from a folder head.
        if (child_deleted) {
            uint32_t up = 0;
            if (!fat_folder_head_parent(&scan_volume(), entry.start_cluster, &up)) continue;
            // Some writers store the FAT32 root's own cluster instead of 0.
            const bool root_named = top.dotdot == 0 && scan_volume().type == kFatType32 &&
                                    up == scan_volume().root_start;
            if (top.dotdot != kAnyFolder && up != top.dotdot && !root_named) continue;
        }
        enter(stack, entry.start_cluster, entry.start_cluster, entry.start_cluster, child_deleted,
              false);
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

void fat_recovery_c::estimate_clusters(const fat_free_map& map) {
    for (auto& [key, e] : table_)
        if (!(e.attributes & kFatAttrDirectory))
            e.clusters_in_use = map.clusters_in_use(e.first_cluster, e.size);
}

bool fat_recovery_c::already_listed(const fat_entry_s& entry) const {
    auto it = table_.find(entry.start_cluster);
    return it != table_.end() && it->second.size == entry.size &&
           it->second.name == entry.name &&
           (it->second.attributes & kFatAttrDirectory) == (entry.attributes & kFatAttrDirectory);
}

uint32_t fat_recovery_c::orphan_owner(uint32_t cluster) {
    // Every entry of one folder cluster belongs to the same folder, and a subfolder's ".."
    // names that folder's first cluster.
    fat_dir_s dir;
    if (f_opendir(&dir, u"/") != kFatOk) return kFatOrphanFolderKey;
    dir.start_cluster = cluster;
    if (f_readdir(&dir, nullptr) != kFatOk) return kFatOrphanFolderKey;
    fat_volume_s* volume = &scan_volume();
    for (;;) {
        fat_file_info_s info;
        if (f_readdir(&dir, &info) != kFatOk || info.short_name[0] == 0) break;
        if (!(info.attributes & kFatAttrDirectory) || !info.plausible || info.start_cluster < 2 ||
            info.short_name[0] == u'.')
            continue;
        uint32_t up = 0;
        // The window now holds the subfolder's head; the cursor reloads its own sector.
        if (!fat_folder_head_parent(volume, info.start_cluster, &up)) continue;
        if (up == 0 || (volume->type == kFatType32 && up == volume->root_start)) return 0;
        auto owner = table_.find(up);
        if (owner != table_.end() && (owner->second.attributes & kFatAttrDirectory)) return up;
    }
    return kFatOrphanFolderKey;
}

void fat_recovery_c::find_orphans(const fat_free_map& map) {
    fat_volume_s* volume = &scan_volume();
    const uint32_t sector_bytes = volume->sector_bytes;
    const uint32_t cluster_bytes = uint32_t{volume->sectors_per_cluster} * sector_bytes;
    // Small clusters are read whole, many at a time (half the most one disk read moves);
    // of a large one only its first sector, which decides, is read.
    const uint32_t read_bytes = kDiskMaxSectorsPerRead / 2 * sector_bytes;
    const uint32_t per_read =
        cluster_bytes <= 8192 ? std::max<uint32_t>(1, read_bytes / cluster_bytes) : 1;
    const uint32_t stride = per_read > 1 ? cluster_bytes : sector_bytes;
    std::vector<uint8_t> buffer(size_t{per_read} * stride);
    std::vector<uint32_t> runs;
    std::vector<uint32_t> heads;
    auto candidate = [&](uint32_t c) { return map.is_free(c) && !entered_.count(c); };
    const uint32_t limit = volume->cluster_limit;
    const double walked = status_.progress;
    for (uint32_t c = 2; c < limit;) {
        while (status_.paused && status_.stop == kStopNone) std::this_thread::sleep_for(100ms);
        if (status_.stop != kStopNone) return;
        if (!candidate(c)) {
            ++c;
            continue;
        }
        uint32_t n = 1;
        while (n < per_read && c + n < limit && candidate(c + n)) ++n;
        const uint32_t sectors = per_read > 1 ? n * volume->sectors_per_cluster : 1;
        // An unreadable stretch hides nothing the walk could have listed: go on past it.
        if (disk_read_sectors(volume->drive, buffer.data(), cluster_to_sector(volume, c),
                              static_cast<uint8_t>(sectors)) == kDiskReadOk) {
            for (uint32_t i = 0; i < n; ++i) {
                const ondisk::bytes_view sector(buffer.data() + size_t{i} * stride, sector_bytes);
                const fat_dir_sector_s kind = fat_classify_dir_sector(volume, sector, c + i);
                if (kind.kind == fat_dir_sector::folder_head) heads.push_back(c + i);
                if (kind.kind == fat_dir_sector::entries) runs.push_back(c + i);
            }
        }
        c += n;
        status_.progress = walked + (0.99 - walked) * c / limit;
    }
    // What follows reads entries again, and the bar counts those.
    status_.progress = walked;

    // Clusters whose folder is known first, so that what they lead to gets its real path;
    // then the rest under the orphan folder; last the heads of folders whose own entry
    // nothing reached.
    level_stack stack;
    std::vector<uint32_t> unowned;
    for (uint32_t c : runs) {
        const uint32_t owner = orphan_owner(c);
        if (owner == kFatOrphanFolderKey) {
            unowned.push_back(c);
        } else if (enter(stack, c, owner, owner, true, true)) {
            walk(stack);
        }
    }
    for (uint32_t c : unowned)
        if (!entered_.count(c) && enter(stack, c, kFatOrphanFolderKey, kAnyFolder, true, true))
            walk(stack);
    for (uint32_t c : heads)
        if (!entered_.count(c) && enter(stack, c, kFatOrphanFolderKey, c, true, true)) walk(stack);

    for (const auto& [key, e] : table_) {
        if (e.parent_cluster != kFatOrphanFolderKey) continue;
        fat_entry_s folder;
        folder.attributes = kFatAttrDirectory;
        folder.start_cluster = kFatOrphanFolderKey;
        std::copy(std::begin(kFatOrphanFolderName), std::end(kFatOrphanFolderName),
                  folder.name.begin());
        table_.emplace(kFatOrphanFolderKey, folder);
        break;
    }
}

int fat_recovery_c::extract(int64_t id, QString path) {
    std::lock_guard guard(scan_volume_guard());
    if (id < 0 || id > int64_t{UINT32_MAX}) return set_extract_error(-1, QStringLiteral("no such item"));
    auto it = table_.find(static_cast<uint32_t>(id));
    if (it == table_.end()) return set_extract_error(-1, QStringLiteral("no such item"));
    const fat_entry_s& entry = it->second;

    fat_file_s file;
    file.volume = &scan_volume();
    file.mount_id = scan_volume().mount_id;
    file.mode = kFatFileRead;
    file.size = entry.size;
    file.start_cluster = entry.first_cluster;

    if (const QString problem = follow_volume(); !problem.isEmpty()) return set_extract_error(-1, problem);
    platform::OutputFile out;
    if (auto e = out.create(path)) return set_extract_error(-1, e.message);
    std::vector<uint8_t> buffer(kExtractChunk);
    // A deleted file's chain is free: its clusters are the free ones from its start on,
    // those that live files hold now are not its own.
    const fat_read_order order = (entry.attributes & kFatAttrDeleted)
                                     ? fat_read_order::free_clusters
                                     : fat_read_order::chain;
    int read_result = kFatOk;
    for (;;) {
        uint32_t got = 0;
        read_result = fat_read_file(&file, buffer.data(), static_cast<uint32_t>(buffer.size()), &got, order);
        if (got > 0) {
            if (auto e = out.write(buffer.data(), got)) return set_extract_error(-1, e.message);
        }
        if (extract_cancelled()) return set_extract_error(-1, QStringLiteral("stopped"));
        if (read_result != kFatOk || got == 0) break;
    }
    if (read_result != kFatOk || file.position < file.size) {
        // What was read is worth keeping, under a name that says it is incomplete.
        const QString why = read_result == kFatDiskError
                                ? QStringLiteral("the volume could not be read")
                                : QStringLiteral("the file's clusters end early");
        const QString kept = file.position > 0 ? out.keep_partial() : QString();
        return set_extract_error(
            -1, kept.isEmpty() ? QStringLiteral("%1 after %2 of %3 bytes").arg(why).arg(file.position).arg(file.size)
                               : QStringLiteral("%1 after %2 of %3 bytes; kept as %4")
                                     .arg(why)
                                     .arg(file.position)
                                     .arg(file.size)
                                     .arg(kept));
    }
    // The recovered file carries the time it was last written on the volume.
    if (entry.modified > 0) out.set_modification_time(entry.modified);
    if (auto e = out.commit()) return set_extract_error(-1, e.message);
    return set_extract_error(0);
}

QString fat_recovery_c::follow_volume() {
    if (drive_path_.isEmpty()) return QStringLiteral("no volume has been scanned");
    fat_volume_s& volume = scan_volume();
    if (disk_path(volume.drive) == drive_path_) return QString();
    QString path = volume_.volume_name;
    if (path.endsWith(u'\\') || path.endsWith(u'/')) path.chop(1);
    const bool found = map_volume(path) == 0;
    if (!found || disk_path(volume_map[0].drive) != drive_path_) {
        // Leave nothing pointing at whatever drive has the old number now.
        volume_map[0] = {kNoDrive, 0, 0};
        volume.drive = kNoDrive;
        return found ? QStringLiteral("the scanned volume %1 is no longer on %2").arg(path, drive_path_)
                     : QStringLiteral("the scanned volume %1 is gone").arg(path);
    }
    volume.drive = volume_map[0].drive;
    if (!identity_.known()) return QString();
    platform::device_identity_s now;
    if (auto e = platform::identify_path(path, &now)) return e.message;
    if (const QString difference = platform::identity_difference(identity_, now); !difference.isEmpty()) {
        volume.drive = kNoDrive;
        return QStringLiteral("%1 is not the volume that was scanned: %2").arg(path, difference);
    }
    return QString();
}

QString fat_recovery_c::source_problem() {
    std::lock_guard guard(scan_volume_guard());
    if (const QString problem = follow_volume(); !problem.isEmpty()) return problem;
    QString path = volume_.volume_name;
    if (path.endsWith(u'\\') || path.endsWith(u'/')) path.chop(1);
    platform::device_identity_s now;
    if (auto e = platform::identify_path(path, &now))
        return QStringLiteral("the scanned volume cannot be read: %1").arg(e.message);
    if (const QString difference = platform::identity_difference(identity_, now); !difference.isEmpty())
        return QStringLiteral("%1 is not the volume that was scanned: %2").arg(path, difference);
    return QString();
}

int fat_recovery_c::source_path(int64_t id, std::wstring* out) {
    if (id < 0 || id > int64_t{UINT32_MAX}) return -1;
    return scan::build_source_path<scan::fat_tree_traits>(table_, static_cast<uint32_t>(id),
                                                          volume_.path, out);
}
