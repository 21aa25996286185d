// Partition search throughput over a sparse disk image with few partitions (its holes are
// passed over unread), over an image of the same shape with data everywhere (every window
// read and tested), and plain sequential reading of that image in the same requests.
// bench/partition_peers.py times the search beside TestDisk's on a 64 GiB disk it builds.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "ondisk/ntfs.h"
#include "partition/partition_repair.h"
#include "platform/device.h"

namespace {

constexpr uint64_t kImageBytes = uint64_t{2} << 30;
constexpr uint64_t kDenseBytes = uint64_t{512} << 20;

void put(QFile& f, uint64_t sector, const uint8_t* bytes) {
    f.seek(static_cast<qint64>(sector * 512));
    f.write(reinterpret_cast<const char*>(bytes), 512);
}

// A sparse image with two small NTFS boot sectors; `dense` fills every byte outside them
// with a pattern that is neither boot sector nor superblock, so nothing can be skipped.
struct bench_image {
    QTemporaryDir dir;
    QString path;
    uint64_t bytes;
    explicit bench_image(bool dense) : bytes(dense ? kDenseBytes : kImageBytes) {
        path = dir.filePath(QStringLiteral("bench.img"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(static_cast<qint64>(bytes)))
            std::abort();
        if (dense) {
            const QByteArray fill(1 << 20, '\x5A');
            for (uint64_t at = 0; at < bytes; at += fill.size())
                if (f.write(fill) != fill.size()) std::abort();
        }
        for (uint64_t start : {uint64_t{2048}, bytes / 512 / 2}) {
            uint8_t s[512] = {};
            ondisk::put_bytes(s, ondisk::ntfs_boot::oem_id, ondisk::ntfs_boot::kOemId);
            ondisk::put(s, ondisk::ntfs_boot::total_sectors, uint64_t{204799});
            ondisk::put_boot_signature(s);
            put(f, start, s);
        }
        f.close();
        // One pass first, so that both benchmarks read a warm page cache rather than the
        // first one paying for the kernel zero-filling the holes.
        QFile warm(path);
        if (warm.open(QIODevice::ReadOnly))
            while (!warm.read(1 << 20).isEmpty()) {
            }
    }
};

bench_image& image(bool dense) {
    static bench_image sparse(false);
    if (!dense) return sparse;
    static bench_image full(true);
    return full;
}

void search(benchmark::State& state, bool dense) {
    const bench_image& img = image(dense);
    size_t found = 0;
    for (auto _ : state) {
        partition_repair_c engine;
        engine.search(drive_item_s{img.path, img.bytes, nullptr});
        found = engine.partition_count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * img.bytes));
    state.counters["partitions"] = static_cast<double>(found);
}

void BM_PartitionSearchSparse(benchmark::State& state) { search(state, false); }
void BM_PartitionSearchDense(benchmark::State& state) { search(state, true); }

void BM_SequentialReadDense(benchmark::State& state) {
    const uint64_t bytes = image(true).bytes;
    platform::io_error error;
    auto device = platform::open_device(image(true).path, platform::open_mode::read_only, &error);
    if (!device) {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::vector<uint8_t> buffer(partition_repair_c::kWindowBytes);
    for (auto _ : state) {
        for (uint64_t at = 0; at + buffer.size() <= bytes; at += buffer.size())
            benchmark::DoNotOptimize(device->read_at(at, buffer.data(), buffer.size()).code);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_PartitionSearchSparse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PartitionSearchDense)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SequentialReadDense)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
