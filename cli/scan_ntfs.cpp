/*
 * Runs the NTFS recovery scan on a command-line target. It refuses any volume whose file system is
 * not exactly "NTFS", scans it, and turns the scanner's entries into report items linked by record
 * number under kNtfsRootId. Those items go through the same found-report writing and finishing as
 * FAT. A volume cut short still gets its report, but the exit status then fails with the short
 * text.
 */
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/forensic_report.h"
#include "cli/found_report.h"
#include "ntfs/volume.h"
#include "scan/ntfs_recovery.h"

namespace cli {

int scan_ntfs(const scan_options& options) {
    volume_item_s volume;
    QString error;
    if (!resolve_target(options.target, options.partition, &volume, &error)) return fail(error);
    // The match is exact. An empty file system name is reported as "none recognised" rather than
    // as a blank.
    if (volume.file_system != QLatin1String("NTFS")) {
        const QString found =
            volume.file_system.isEmpty() ? QStringLiteral("none recognised") : volume.file_system;
        return fail(
            QStringLiteral("%1: not an NTFS volume (file system: %2)").arg(options.target, found));
    }

    // A volume cut short is scanned for what is there, and the status says it was short.
    const QString short_text = short_of(volume);
    scan_driver_c driver;
    if (const scan_error_s failed = run_scan(driver, volume, scan_mode::ntfs)) {
        // A short volume's own message explains a failed read better than the scan's detail, so it
        // wins.
        if (!short_text.isEmpty()) return fail(short_text);
        return fail(QStringLiteral("%1: cannot read the NTFS volume: %2").arg(options.target, failed.detail));
    }
    ntfs_recovery_c& scanner = driver.ntfs();

    scan_report report;
    report.method = QStringLiteral("ntfs");
    report.entries_read = scanner.entries_read();
    report.found = scanner.found_count();
    report.root_id = kNtfsRootId;
    report.items.reserve(scanner.entries().size());
    for (const auto& [id, entry] : scanner.entries()) {
        found_item item;
        item.id = id;
        item.parent = entry.parent_id;
        item.name = name_to_qstring(entry.name);
        // A negative size from the scanner is reported as 0 rather than wrapping to a huge
        // unsigned value.
        item.size = entry.size < 0 ? 0 : static_cast<uint64_t>(entry.size);
        item.date1 = entry.date1;
        item.date2 = entry.date2;
        item.flags = entry.flags;
        // Any entry without the file flag counts as a directory.
        item.directory = (entry.flags & kNtfsFlagFile) == 0;
        item.deleted = (entry.flags & kNtfsFlagDeleted) != 0;
        item.has_files = entry.has_files;
        item.children.reserve(entry.children.size());
        // Children are linked by record_id, the same numbers used as item ids.
        for (const ntfs_entry_s* child : entry.children) item.children.push_back(child->record_id);
        report.items.push_back(std::move(item));
    }
    report.source = volume_source(volume);
    report.allow_same_device = options.allow_same_device;
    int status = write_found_report(report, scanner, options, volume);
    if (finish_report(report, scanner, options.json, options.recover_dir) != kExitOk) status = kExitFailed;
    // Set after the report is written, so a short volume still gets its listing but fails the
    // command.
    if (!short_text.isEmpty()) status = fail(short_text);
    return status;
}

}  // namespace cli
