// The catalog's partition-table and file-system probing on arbitrary image bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input becomes an anonymous in-memory file because probe_volumes_fd reads through a
    // descriptor rather than a buffer.
    const int fd = memfd_create("image", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        auto volumes = platform::probe_volumes_fd(fd, size, QStringLiteral("fuzz.img"));
        if (volumes) {
            for (const auto& v : *volumes) {
                // Every reported volume must lie inside the image; comparing against size -
                // start_offset avoids overflowing the sum.
                if (v.start_offset > size || v.length > size - v.start_offset) __builtin_trap();
            }
        }
    }
    ::close(fd);
    return 0;
}
