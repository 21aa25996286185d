#pragma once
// Output of a RAW scan, fresh or loaded from a scan file: one folder per type with the
// files named "%08llu.%s" from the hit index and type, the JSON listing, and recovery.

#include <cstdint>
#include <vector>

#include <QString>

class raw_recovery_c;

namespace cli {

struct report_file;

// The row name of hit number `index`: "%08llu.%s".
QString raw_row_name(const raw_recovery_c& scanner, size_t index);
// How much of the volume a fresh scan covered (a loaded scan file does not say).
struct raw_scan_extent {
    uint64_t scanned_bytes = 0;
    uint64_t total_bytes = 0;
};

// Prints the folders, or with `json` {"method":"raw","found","items":[...]}. `files`
// (optional, one per hit) adds each item's "byte_runs" and, when hashed, "sha256";
// `volume_offset` is where the scanned volume starts on its drive or image. With `scan`
// also how far the scan got ("scanned", "total", "stopped") and what went wrong
// ("problems").
void print_raw_report(const raw_recovery_c& scanner, bool json,
                      const std::vector<report_file>* files = nullptr, uint64_t volume_offset = 0,
                      const raw_scan_extent* scan = nullptr);
// Extracts every hit into `folder` (flat, row names made unique), after the checks of
// prepare_destination and that the device is still the one scanned. 0 when all succeeded.
int recover_raw(raw_recovery_c& scanner, const QString& folder, bool allow_same_device);
// Loads the signature list Kestrafind.conf: the first one platform::find_data_file finds;
// says on stderr when the built-in list is used instead, and why.
void load_carve_config();

}  // namespace cli
