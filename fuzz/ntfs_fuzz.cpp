// Fuzzes the NTFS library end to end over an in-memory device: start-up (boot sector,
// $MFT and its runlist), the record walk (fixups, attribute walks, attribute lists,
// leftover names) and recovery (runlists, sparse and compressed data) of every record
// found; plus the runlist decoder and LZNT1 on the raw input.
// Starting corpus: fuzz/make_ntfs_corpus.sh builds small volumes with mkntfs and libntfs-3g.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QDir>
#include <QFile>
#include <QString>

#include "ntfs/format.h"
#include "ntfs/lznt1.h"
#include "ntfs/ntfs_scan.h"
#include "platform/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parsers on their own, over the raw bytes.
    std::vector<ntfs::run_s> runs;
    ntfs::decode_runlist({data, size}, 0, uint64_t{1} << 32, &runs);
    std::vector<uint8_t> plain(65536);
    ntfs::lznt1_decompress({data, size}, plain);
    if (size >= 1024) {
        std::vector<uint8_t> record(data, data + 1024);
        ntfs::record_s parsed;
        if (ntfs::apply_fixups(record) == ntfs::record_status::ok)
            ntfs::parse_record(record, &parsed);
        ntfs::find_wiped_file_name(record, 1 << 20);
    }

    // The whole library over the input as a volume.
    auto device = std::make_unique<platform::MemoryDevice>(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), 512, false);
    alignas(8) static uint8_t context[kNtfsContextBytes];
    if (ntfs::scan_startup_on_device(std::move(device), context) == 0) {
        static const QByteArray target =
            QFile::encodeName(QDir::tempPath() + QStringLiteral("/kf-ntfs-fuzz.out"));
        uint8_t record[kNtfsScanRecordBytes];
        int recovered = 0;
        while (ntfs_scan_next(context, record)) {
            if (recovered++ >= 16) continue;
            int64_t id = 0;
            for (int i = 7; i >= 0; --i) id = id << 8 | record[i];
            int detail = 0;
            // Output files are created new: clear the last one first.
            ::unlink(target.constData());
            ntfs_scan_recover(context, id, target.constData(), &detail);
        }
    }
    ntfs_scan_cleanup(context);
    return 0;
}
