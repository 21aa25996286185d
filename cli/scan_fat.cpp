/*
 * Runs the FAT recovery scan on a command-line target and hands its findings to the shared
 * found-report code. make_report turns the scanner's result table into generic report items,
 * linked into a tree by cluster numbers under root 0. scan_fat opens the disk table before
 * scanning and shuts it down on every path after a scan has run. A volume cut short still gets its
 * report, but the exit status then fails with the short text.
 */
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/forensic_report.h"
#include "cli/found_report.h"
#include "fat/disk_table.h"
#include "fat/fat_volume.h"
#include "scan/fat_recovery.h"

namespace cli {

namespace {

// Each item's parent is the entry's parent cluster, and its children are named by their start
// clusters. Directory and deleted state come from attribute bits.
scan_report make_report(fat_recovery_c& scanner) {
    scan_report report;
    report.method = QStringLiteral("fat");
    report.entries_read = scanner.entries_read();
    report.found = scanner.found_count();
    report.root_id = 0;
    // Unlike NTFS, the FAT report also lists deleted folders that hold nothing, and recovery
    // rebuilds the folder tree.
    report.list_empty_deleted_folders = true;
    report.recover_into_folders = true;
    report.items.reserve(scanner.result_table().size());
    for (const auto& [key, entry] : scanner.result_table()) {
        found_item item;
        item.id = key;
        item.parent = entry.parent_cluster;
        item.name = name_to_qstring(entry.name);
        item.size = entry.size;
        item.date1 = entry.modified;
        item.date2 = entry.created;
        item.flags = entry.attributes;
        item.directory = (entry.attributes & kFatAttrDirectory) != 0;
        item.deleted = (entry.attributes & kFatAttrDeleted) != 0;
        item.has_files = entry.has_files;
        // Only files get clusters_in_use; directories keep the report's default.
        if (!item.directory) item.clusters_in_use = entry.clusters_in_use;
        item.children.reserve(entry.children.size());
        for (const fat_entry_s* child : entry.children)
            item.children.push_back(child->start_cluster);
        report.items.push_back(std::move(item));
    }
    return report;
}

}  // namespace

int scan_fat(const scan_options& options) {
    volume_item_s volume;
    QString error;
    if (!resolve_target(options.target, options.partition, &volume, &error)) return fail(error);
    // disk_table_init returns the number of drives opened, so zero stops the command before any
    // scan.
    if (disk_table_init() == 0)
        return fail(QStringLiteral("%1: no drive can be opened").arg(options.target));

    // A volume cut short is scanned for what is there, and the status says it was short.
    const QString short_text = short_of(volume);
    scan_driver_c driver;
    if (const scan_error_s failed = run_scan(driver, volume, scan_mode::fat)) {
        disk_table_shutdown();
        // On a short volume, the short text replaces the scan error as the message.
        return fail(short_text.isEmpty() ? QStringLiteral("%1: %2").arg(options.target, failed.detail) : short_text);
    }
    fat_recovery_c& scanner = driver.fat();
    scan_report report = make_report(scanner);
    report.source = volume_source(volume);
    report.allow_same_device = options.allow_same_device;
    int status = write_found_report(report, scanner, options, volume);
    // A failure in the recovery or final output turns an otherwise good status into kExitFailed.
    if (finish_report(report, scanner, options.json, options.recover_dir) != kExitOk) status = kExitFailed;
    // The table is shut down only after the report and recovery, which still read through the
    // scanner.
    disk_table_shutdown();
    // A short volume fails the command last, overriding any success.
    if (!short_text.isEmpty()) status = fail(short_text);
    return status;
}

}  // namespace cli
