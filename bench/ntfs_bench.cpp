// NTFS library throughput: MFT records walked per second, and MB/s recovering a large
// fragmented file, on a generated volume read through the page cache.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ntfs/ntfs_scan.h"
#include "platform/device.h"

namespace {

// The MFT takes kRecords * kRecord / kCluster = 200000 * 1024 / 4096 = 50,000 clusters.
constexpr uint32_t kCluster = 4096;
constexpr uint32_t kRecord = 1024;
constexpr uint64_t kRecords = 200000;
constexpr uint64_t kMftLcn = 16;
constexpr uint64_t kBigFileClusters = 65536;  // 256 MiB
constexpr uint64_t kBigFileRecord = 100;

// Little-endian writers, the byte order of every NTFS on-disk field.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One file record: $STANDARD_INFORMATION, $FILE_NAME, and resident or non-resident $DATA.
void make_record(uint8_t* r, uint64_t id, bool in_use, const std::vector<uint8_t>& runs,
                 uint64_t data_size) {
    std::memset(r, 0, kRecord);
    std::memcpy(r, "FILE", 4);
    // Update sequence array at 0x30 with 3 entries (the number and one slot per 512-byte half),
    // sequence number 1, first attribute at 0x38, in-use flag and allocated record size.
    put16(r + 4, 0x30);
    put16(r + 6, 3);
    put16(r + 0x10, 1);
    put16(r + 0x14, 0x38);
    put16(r + 0x16, in_use ? 1 : 0);
    put32(r + 0x1C, kRecord);
    size_t off = 0x38;
    // $STANDARD_INFORMATION
    put32(r + off, 0x10), put32(r + off + 4, 0x60), put32(r + off + 0x10, 0x48),
        put16(r + off + 0x14, 0x18);
    // Two FILETIME values at the start of the value, which begins 0x18 into the attribute.
    put64(r + off + 0x18, 132000000000000000ull), put64(r + off + 0x20, 133000000000000000ull);
    off += 0x60;
    // $FILE_NAME "file-NNNNNN.dat" under the root
    char name[32];
    const int n =
        std::snprintf(name, sizeof name, "file-%06llu.dat", static_cast<unsigned long long>(id));
    // A 0x42-byte fixed part plus the UTF-16 name; for "file-000100.dat" (n = 15) value is 0x60
    // and length (0x18 + 0x60 + 7) & ~7 = 0x78.
    const uint32_t value = 0x42 + 2 * n;
    const uint32_t length = (0x18 + value + 7) & ~7u;
    put32(r + off, 0x30), put32(r + off + 4, length), put32(r + off + 0x10, value),
        put16(r + off + 0x14, 0x18);
    uint8_t* v = r + off + 0x18;
    // Parent reference: record 5, the root, with sequence number 5 in the top 16 bits.
    put64(v, 5 | (uint64_t{5} << 48));
    // Name length in characters, then namespace 1; the ASCII name is widened to UTF-16 below.
    v[0x40] = uint8_t(n), v[0x41] = 1;
    for (int i = 0; i < n; ++i) put16(v + 0x42 + 2 * i, uint16_t(name[i]));
    off += length;
    // $DATA
    if (runs.empty()) {
        // Resident: 0x18 header plus 13 bytes, rounded up to 0x28.
        put32(r + off, 0x80), put32(r + off + 4, 0x28), put32(r + off + 0x10, 13),
            put16(r + off + 0x14, 0x18);
        std::memcpy(r + off + 0x18, "hello, world\n", 13);
        off += 0x28;
    } else {
        // Non-resident: a 0x40-byte header, the runlist after it, the total rounded to 8; the big
        // file's 449-byte runlist gives 0x208, and that record ends at 0x38 + 0x60 + 0x78 + 0x208
        // + 8 = 800 bytes, within the 1024.
        const uint32_t len = (0x40 + uint32_t(runs.size()) + 7) & ~7u;
        put32(r + off, 0x80), put32(r + off + 4, len), r[off + 8] = 1;
        put16(r + off + 0x20, 0x40);
        put64(r + off + 0x28, data_size), put64(r + off + 0x30, data_size),
            put64(r + off + 0x38, data_size);
        std::memcpy(r + off + 0x40, runs.data(), runs.size());
        off += len;
    }
    // End marker; the used size at 0x18 counts its 8 bytes.
    put32(r + off, 0xFFFFFFFF);
    put32(r + 0x18, uint32_t(off + 8));
    // Protect both 512-byte halves with update sequence number 1.
    put16(r + 0x30, 1);
    for (int i = 1; i <= 2; ++i) {
        r[0x30 + 2 * i] = r[i * 512 - 2], r[0x31 + 2 * i] = r[i * 512 - 1];
        put16(r + i * 512 - 2, 1);
    }
}

// A volume: boot sector, an MFT of kRecords records (every other one deleted), and one
// 256 MiB file in 64 fragments laid out backwards after the MFT.
class generated_volume {
public:
    generated_volume() {
        const uint64_t mft_clusters = kRecords * kRecord / kCluster;
        // 16 + 50,000 + 16 = 50,032; the image totals 50,032 + 65,536 + 16 = 115,584 clusters.
        const uint64_t data_start = kMftLcn + mft_clusters + 16;
        const uint64_t total_clusters = data_start + kBigFileClusters + 16;
        path_ = dir_.filePath(QStringLiteral("bench-ntfs.img"));
        QFile f(path_);
        f.open(QIODevice::WriteOnly);
        f.resize(static_cast<qint64>(total_clusters * kCluster));
        std::vector<uint8_t> boot(512, 0);
        std::memcpy(boot.data() + 3, "NTFS    ", 8);
        put16(boot.data() + 0x0B, 512);
        // 8 sectors a cluster; total sectors, the MFT's cluster (16) and the mirror's cluster (2)
        // follow.
        boot[0x0D] = kCluster / 512;
        put64(boot.data() + 0x28, total_clusters * (kCluster / 512));
        put64(boot.data() + 0x30, kMftLcn);
        put64(boot.data() + 0x38, 2);
        boot[0x40] = 0xF6;  // 2^10-byte records
        boot[510] = 0x55, boot[511] = 0xAA;
        f.write(reinterpret_cast<const char*>(boot.data()), 512);

        // $MFT's own runlist: one run of mft_clusters at kMftLcn.
        std::vector<uint8_t> mft_runs = {0x33};
        // Header 0x33: three bytes of length (50,000 fits) and three of starting cluster.
        for (int i = 0; i < 3; ++i) mft_runs.push_back(uint8_t(mft_clusters >> (8 * i)));
        for (int i = 0; i < 3; ++i) mft_runs.push_back(uint8_t(kMftLcn >> (8 * i)));
        mft_runs.push_back(0);
        // The big file: 64 fragments of 1024 clusters, last fragment first on disk.
        std::vector<uint8_t> big_runs;
        int64_t previous = 0;
        for (int k = 0; k < 64; ++k) {
            // Header 0x42: two bytes of length and a four-byte signed delta from the previous
            // run's start; k = 0 starts at 114,544, and every later run steps back 1024, stored as
            // 0xFFFFFC00.
            const int64_t lcn = int64_t(data_start) + (63 - k) * 1024;
            const int64_t delta = lcn - previous;
            previous = lcn;
            big_runs.push_back(0x42);
            big_runs.push_back(0x00), big_runs.push_back(0x04);  // 1024 clusters
            for (int i = 0; i < 4; ++i) big_runs.push_back(uint8_t(uint64_t(delta) >> (8 * i)));
        }
        big_runs.push_back(0);

        std::vector<uint8_t> mft(kRecords * kRecord);
        for (uint64_t id = 0; id < kRecords; ++id) {
            uint8_t* r = mft.data() + id * kRecord;
            // Record 0 describes the MFT itself; record 100, which would otherwise be in use as an
            // even id, is the deleted big file; the rest alternate in use and deleted, each with
            // 13 resident bytes.
            if (id == 0)
                make_record(r, id, true, mft_runs, kRecords * kRecord);
            else if (id == kBigFileRecord)
                make_record(r, id, false, big_runs, kBigFileClusters * kCluster);
            else
                make_record(r, id, id % 2 == 0, {}, 0);
        }
        // The MFT starts at byte 16 * 4096 = 65,536.
        f.seek(static_cast<qint64>(kMftLcn * kCluster));
        f.write(reinterpret_cast<const char*>(mft.data()), static_cast<qint64>(mft.size()));
    }
    const QString& path() const { return path_; }
    QString output() const { return dir_.filePath(QStringLiteral("out.bin")); }

private:
    QTemporaryDir dir_;
    QString path_;
};

// Built once per process, on first use, and shared by both benchmarks.
generated_volume& volume() {
    static generated_volume v;
    return v;
}

void BM_MftWalk(benchmark::State& state) {
    const QString path = volume().path();
    uint64_t records = 0;
    for (auto _ : state) {
        platform::io_error error;
        // A zeroed, 8-byte-aligned buffer the library keeps its scan state in; each pass starts a
        // new one and frees it with ntfs_scan_cleanup.
        alignas(8) uint8_t context[kNtfsContextBytes] = {};
        auto device = platform::open_device(path, platform::open_mode::read_only, &error);
        if (ntfs::scan_startup_on_device(std::move(device), context) != 0) {
            state.SkipWithError("start-up failed");
            return;
        }
        uint8_t record[kNtfsScanRecordBytes];
        uint64_t n = 0;
        while (ntfs_scan_next(context, record)) ++n;
        benchmark::DoNotOptimize(n);
        // Counts the records the volume holds, not n, so the rate is of MFT records walked.
        records += kRecords;
        ntfs_scan_cleanup(context);
    }
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MftWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecoverFragmentedFile(benchmark::State& state) {
    const QString path = volume().path();
    const QByteArray out = QFile::encodeName(volume().output());
    platform::io_error error;
    alignas(8) uint8_t context[kNtfsContextBytes] = {};
    // One start-up serves every iteration; only the recovery itself is timed.
    if (ntfs::scan_startup_on_device(
            platform::open_device(path, platform::open_mode::read_only, &error), context) != 0) {
        state.SkipWithError("start-up failed");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        int detail = 0;
        QFile::remove(volume().output());  // output files are created new
        if (ntfs_scan_recover(context, kBigFileRecord, out.constData(), &detail) != 0) {
            state.SkipWithError("recovery failed");
            // break, not return, so the context is still cleaned up below.
            break;
        }
        bytes += kBigFileClusters * kCluster;
    }
    ntfs_scan_cleanup(context);
    // Drops the last 256 MiB copy before the next benchmark runs.
    QFile::remove(volume().output());
    // Decimal megabytes: 256 MiB is 268.4 MB per recovery.
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecoverFragmentedFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
