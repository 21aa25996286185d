#pragma once
// Output of a FAT or NTFS scan: the folder tree (only folders that lead to recoverable
// files), the JSON listing, and recovery of every listed file into a folder.

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

class QJsonObject;
class recovery_base_c;
struct volume_item_s;

namespace cli {

struct found_item {
    int64_t id = 0;
    int64_t parent = 0;
    QString name;
    uint64_t size = 0;
    int64_t date1 = 0;  // seconds since 1970
    int64_t date2 = 0;
    uint32_t flags = 0;  // the scanner's attribute or flag word
    bool directory = false;
    bool deleted = false;
    bool has_files = false;
    // FAT: how many clusters of the file's span are in use now; -1 where not known.
    int64_t clusters_in_use = -1;
    std::vector<int64_t> children;
};

struct scan_report {
    QString method;  // "fat" or "ntfs"
    int64_t entries_read = 0;
    int64_t found = 0;
    int64_t root_id = 0;  // FAT 0, NTFS 5
    std::vector<found_item> items;  // any order; children filled by the scanner's links
    // Deleted folders are listed even when nothing to recover is left in them.
    bool list_empty_deleted_folders = false;
    // --recover writes each file into the folder path it had; otherwise flat.
    bool recover_into_folders = false;
    // The scanned volume's path: --recover refuses a folder on it unless
    // allow_same_device.
    QString source;
    bool allow_same_device = false;
};

// Prints the tree, or with `json` the listing {"method","entries_read","found","items"}
// as one document; `recovery`, when given, goes into that document too.
void print_report(const scan_report& report, bool json, const QJsonObject* recovery = nullptr);

// Checks first that the scanned volume is still the one scanned and that the folder can
// take the files (prepare_destination). Extracts every listed file into `folder` (with recover_into_folders, into the folder
// path it had on the volume, every element made safe), with its last-write time; a
// second file of one name in one folder becomes "name (2).ext". Prints one line per file, or with `json` fills it in
// instead: {"folder","recovered","failed","files":[{"id","path","target","recovered"}]}.
// Returns 0 when every file was recovered, 1 otherwise.
int recover_report(const scan_report& report, recovery_base_c& scanner, const QString& folder,
                   QJsonObject* json = nullptr);

// What a FAT or NTFS scan prints at its end: the listing, then the recovery when one was
// asked for. With --json everything is one document on stdout.
int finish_report(const scan_report& report, recovery_base_c& scanner, bool json,
                  const QString& recover_dir);

// The listed items in tree order (folders with has_files, and the files in them),
// each with its path inside the volume. Bounded in depth and safe on cycles.
struct listed_item {
    const found_item* item;
    QString path;
    int depth;
};
std::vector<listed_item> listed_items(const scan_report& report);

}  // namespace cli
