#pragma once
// What --report (DFXML), --hash and the byte runs of --json say about found files: where
// each file's bytes lie on the scanned volume and the SHA-256 of what recovery writes.

#include <vector>

#include <QJsonArray>
#include <QString>

#include "cli/dfxml.h"

class raw_recovery_c;
class recovery_base_c;
struct volume_item_s;

namespace cli {

struct scan_options;
struct scan_report;

// The carved files of a RAW scan, in hit order, with their byte runs (the pieces of a
// rebuilt file, else one run) and, with `hash`, the SHA-256 of the bytes extraction
// writes. `error` gets the first file that could not be hashed.
std::vector<report_file> raw_report_files(raw_recovery_c& scanner, bool hash, QString* error);

// The listed files of a FAT or NTFS scan, with their paths and times, the byte runs the
// scanner reports (FAT; `volume_offset` is where the volume starts on its drive); with
// `hash`, the SHA-256 of what extraction writes.
std::vector<report_file> found_report_files(const scan_report& report, recovery_base_c& scanner,
                                            uint64_t volume_offset, bool hash, QString* error);

// --report for a FAT or NTFS scan: writes the DFXML document of the listed files (hashed
// when --hash or --recover is given). Returns the exit status; says why on failure.
int write_found_report(const scan_report& report, recovery_base_c& scanner,
                       const scan_options& options, const volume_item_s& volume);

// Where `volume` starts on its drive or image, in bytes: img_offset minus fs_offset.
uint64_t volume_offset(const volume_item_s& volume);

// The byte runs as JSON: [{"file_offset","fs_offset","img_offset","len"}].
QJsonArray runs_json(const report_file& file, uint64_t volume_offset);

}  // namespace cli
