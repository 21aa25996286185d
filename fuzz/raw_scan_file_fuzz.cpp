// The RAW scan file reader on arbitrary bytes.
#include <cstdint>

#include "scan/raw_scan_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scan::scan_file_s file;
    QString error;
    if (scan::parse_scan_file(data, size, &file, &error)) {
        // A successful parse must name a device and hold one hit per whole 32-byte record after
        // the first 256 bytes.
        if (file.device_path.isEmpty() || file.hits.size() != (size - 256) / 32) __builtin_trap();
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
