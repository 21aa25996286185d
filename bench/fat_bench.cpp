// FAT scanner throughput on a volume built in memory: directory entries walked per
// second (100 folders of 1,000 deleted files with long names, 200,000 raw entries), and
// the extraction rate of a large deleted file read from consecutive clusters.

#include <benchmark/benchmark.h>

#include <memory>

#include <QFile>
#include <QTemporaryDir>

#include "fat/fat_dir.h"
#include "fat_testkit.h"
#include "scan/fat_recovery.h"

namespace {

constexpr uint32_t kFolders = 100;
constexpr uint32_t kFilesPerFolder = 1000;
constexpr uint32_t kBigFileBytes = 48u << 20;

struct bench_volume {
    fattest::fat_image image{32, 140000, 1};
    uint32_t big_file = 0;
    std::unique_ptr<fattest::scoped_disk> disk;

    bench_volume() {
        image.set_fat(2, image.allocate(8));   // a root of 9 clusters: 144 entries
        uint32_t next_file_cluster = 1000000;  // keys only; these files have no data
        for (uint32_t f = 0; f < kFolders; ++f) {
            // Two entries per file (long name + short entry), 16 per sector.
            const uint32_t dir = image.allocate((kFilesPerFolder * 2 + 15) / 16 + 1);
            image.put_entry(2, f,
                            fattest::dir_entry{fattest::numbered_name(f).substr(0, 8) + "   ",
                                               kFatAttrDirectory, dir});
            for (uint32_t i = 0; i < kFilesPerFolder; ++i) {
                fattest::dir_entry e{fattest::numbered_name(i), 0x20, next_file_cluster++, 1000};
                e.deleted = true;
                image.put_long(dir, i * 2, u"document.txt", e);
            }
        }
        big_file = image.allocate(kBigFileBytes / 512, false);
        QByteArray data(kBigFileBytes, '\0');
        for (uint32_t i = 0; i < kBigFileBytes; i += 4096) data[i] = static_cast<char>(i >> 12);
        image.write_data(big_file, data);
        fattest::dir_entry big{"BIG     BIN", 0x20, big_file, kBigFileBytes};
        big.deleted = true;
        image.put_entry(2, kFolders, big);
        disk = std::make_unique<fattest::scoped_disk>(image.bytes());
    }
};

bench_volume& volume() {
    static bench_volume v;
    return v;
}

void BM_FatWalk(benchmark::State& state) {
    bench_volume& v = volume();
    int64_t entries = 0;
    for (auto _ : state) {
        fat_recovery_c scanner;
        scanner.set_volume(v.disk->volume());
        scanner.run();
        entries += scanner.entries_read();
        benchmark::DoNotOptimize(scanner.found_count());
    }
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
    state.counters["entries"] =
        static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FatWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FatExtract(benchmark::State& state) {
    bench_volume& v = volume();
    fat_recovery_c scanner;
    scanner.set_volume(v.disk->volume());
    scanner.run();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.bin"));
    for (auto _ : state) {
        QFile::remove(target);  // output files are created new
        if (scanner.extract(v.big_file, target) != 0) state.SkipWithError("extract failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBigFileBytes);
}
BENCHMARK(BM_FatExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
