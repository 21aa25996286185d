// Partition search throughput over a sparse disk image with few partitions, beside plain
// sequential reading of the same image in the same 128 KiB requests.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "partition/partition_repair.h"
#include "platform/device.h"

namespace {

constexpr uint64_t kImageBytes = uint64_t{2} << 30;

void put(QFile& f, uint64_t sector, const uint8_t* bytes) {
    f.seek(static_cast<qint64>(sector * 512));
    f.write(reinterpret_cast<const char*>(bytes), 512);
}

// A 2 GiB sparse image with two small NTFS boot sectors: the search reads almost all of
// it (the gaps between partitions).
struct bench_image {
    QTemporaryDir dir;
    QString path;
    bench_image() {
        path = dir.filePath(QStringLiteral("bench.img"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(static_cast<qint64>(kImageBytes)))
            std::abort();
        for (uint64_t start : {uint64_t{2048}, uint64_t{1} << 21}) {
            uint8_t s[512] = {};
            std::memcpy(s + 3, "NTFS    ", 8);
            const uint64_t total = 204799;
            for (int i = 0; i < 8; ++i) s[40 + i] = static_cast<uint8_t>(total >> (8 * i));
            s[510] = 0x55;
            s[511] = 0xAA;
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

bench_image& image() {
    static bench_image img;
    return img;
}

void BM_PartitionSearch(benchmark::State& state) {
    const QString path = image().path;
    size_t found = 0;
    for (auto _ : state) {
        partition_repair_c engine;
        engine.search(drive_item_s{path, kImageBytes, nullptr});
        found = engine.partition_count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    state.counters["partitions"] = static_cast<double>(found);
}

void BM_SequentialRead(benchmark::State& state) {
    platform::io_error error;
    auto device = platform::open_device(image().path, platform::open_mode::read_only, &error);
    if (!device) {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::vector<uint8_t> buffer(partition_repair_c::kWindowBytes);
    for (auto _ : state) {
        for (uint64_t at = 0; at + buffer.size() <= kImageBytes; at += buffer.size())
            benchmark::DoNotOptimize(device->read_at(at, buffer.data(), buffer.size()).code);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
}

}  // namespace

BENCHMARK(BM_PartitionSearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
