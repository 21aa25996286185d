#pragma once
// The subcommands of kestrafind-cli. Each takes its own arguments (program name first,
// then the command name, then the rest) and returns the exit status.

#include <cstdint>

#include <QStringList>

namespace cli {

int cmd_devices(const QStringList& args);
int cmd_scan(const QStringList& args);
int cmd_partitions(const QStringList& args);
int cmd_load(const QStringList& args);

// The scan methods, one file each. `json`, `recover_dir` (empty: none) and `save_file`
// (RAW only, empty: none) come from the scan command line.
struct scan_options {
    QString target;
    int partition = -1;
    bool json = false;
    QString recover_dir;
    QString save_file;
    uint32_t cluster_size = 0;  // RAW: bytes per cluster for the split-file search; 0: found
    QString report_file;  // DFXML report to write (empty: none)
    bool hash = false;  // SHA-256 of every found file, also without --recover
    QStringList command_line;  // for the report's provenance
    bool force = false;              // --save may replace an existing file
    bool allow_same_device = false;  // --recover may write to the scanned device
};
int scan_fat(const scan_options& options);
int scan_ntfs(const scan_options& options);
int scan_raw(const scan_options& options);

}  // namespace cli
