// Sequential read throughput of an image file through the device layer, in the block
// sizes the engines use, and the cost of bouncing unaligned reads.

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/device.h"

namespace {

// Every block size benchmarked below (512 B, 64 KiB, 1 MiB, 8 MiB) divides this evenly, so each
// pass of BM_SequentialRead reads exactly kImageBytes, the figure it reports as bytes processed.
constexpr qint64 kImageBytes = 256ll << 20;

// Built once, on the first call: 256 writes of a 1 MiB block of one repeated byte, kept in a
// function-static temporary folder that lasts until the process exits.
const QString& image_path() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("bench.img"));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\x5A');
        for (qint64 done = 0; done < kImageBytes; done += block.size()) f.write(block);
        return p;
    }();
    return path;
}

void BM_SequentialRead(benchmark::State& state) {
    platform::io_error error;
    auto dev = platform::open_device(image_path(), platform::open_mode::read_only, &error);
    const size_t block = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(block);
    for (auto _ : state) {
        // Only whole blocks are read; with 8 MiB blocks a pass is 32 reads.
        for (uint64_t off = 0; off + block <= dev->size(); off += block) {
            // A nonzero return from read_at is taken as failure.
            if (dev->read_at(off, buffer.data(), block)) state.SkipWithError("read failed");
        }
        // Keeps the compiler from dropping the reads into a buffer nothing else uses.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_SequentialRead)->Arg(512)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// Read from offset 100 in 1 MiB steps, no read starts on a 512-byte boundary, so with the device
// set aligned-only every read takes the bouncing path.
void BM_BouncedUnalignedRead(benchmark::State& state) {
    QByteArray bytes(64 << 20, '\x11');
    platform::MemoryDevice dev(bytes);
    dev.set_aligned_only(true);
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        for (uint64_t off = 100; off + buffer.size() <= dev.size(); off += buffer.size())
            if (dev.read_at(off, buffer.data(), buffer.size())) state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_BouncedUnalignedRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
