// RAW scan throughput on a page-cached image of mixed real files between random filler,
// beside plain reads of the same image (the device layer, and `cat IMAGE > /dev/null`),
// which bound it. KF_BENCH_IMAGE_MIB sets the image size (default 1024).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "carve/config.h"
#include "carve/engine.h"
#include "platform/device.h"

namespace {

uint64_t image_bytes() {
    const char* mib = std::getenv("KF_BENCH_IMAGE_MIB");
    return uint64_t(mib ? std::max(16, std::atoi(mib)) : 1024) << 20;
}

struct bench_image {
    QTemporaryDir dir;
    QString path;
    uint64_t files = 0;
};

// Samples of every type from scripts/make_carve_image.py, repeated between random filler
// up to the wanted size.
const bench_image& image() {
    static bench_image img = [] {
        bench_image b;
        const QString samples = b.dir.filePath(QStringLiteral("samples"));
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(KF_SOURCE_DIR "/scripts/make_carve_image.py"), samples});
        std::vector<QByteArray> files;
        for (const QString& name : QDir(samples + QStringLiteral("/files")).entryList(QDir::Files)) {
            QFile f(samples + QStringLiteral("/files/") + name);
            if (f.open(QIODevice::ReadOnly)) files.push_back(f.readAll());
        }
        b.path = b.dir.filePath(QStringLiteral("bench.img"));
        QFile out(b.path);
        if (!out.open(QIODevice::WriteOnly) || files.empty()) {
            std::fprintf(stderr, "carve_bench: cannot make the image\n");
            std::exit(1);
        }
        std::mt19937_64 rng(7);
        QByteArray filler(1 << 20, '\0');
        auto* words = reinterpret_cast<uint64_t*>(filler.data());
        for (size_t i = 0; i < size_t(filler.size()) / 8; ++i) words[i] = rng();
        const uint64_t want = image_bytes();
        uint64_t written = 0;
        size_t next = 0;
        while (written < want) {
            const qint64 gap = qint64(512 * (1 + rng() % 96));
            const qint64 at = qint64(rng() % uint64_t(filler.size() - gap));
            out.write(filler.constData() + at, gap);
            const QByteArray& file = files[next++ % files.size()];
            out.write(file);
            const qint64 pad = (512 - file.size() % 512) % 512;
            out.write(filler.constData(), pad);
            written += uint64_t(gap + file.size() + pad);
            ++b.files;
        }
        out.close();
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat '%1' > /dev/null").arg(b.path)});
        std::printf("carve_bench: %llu MiB image with %llu files of %zu samples\n",
                    static_cast<unsigned long long>(written >> 20), static_cast<unsigned long long>(b.files),
                    files.size());
        return b;
    }();
    return img;
}

void BM_CatImage(benchmark::State& state) {
    const QString command = QStringLiteral("cat '%1' > /dev/null").arg(image().path);
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes += QFileInfo(image().path).size();
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_CatImage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ReadImage(benchmark::State& state) {
    platform::io_error error;
    auto device = platform::open_device(image().path, platform::open_mode::read_only, &error);
    std::vector<uint8_t> buffer(16 << 20);
    for (auto _ : state) {
        for (uint64_t off = 0; off < device->size(); off += buffer.size()) {
            const size_t n = size_t(std::min<uint64_t>(buffer.size(), device->size() - off));
            if (device->read_at(off, buffer.data(), n)) state.SkipWithError("read failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * device->size()));
}
BENCHMARK(BM_ReadImage)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_RawScan(benchmark::State& state) {
    platform::io_error error;
    auto device = platform::open_device(image().path, platform::open_mode::read_only, &error);
    const carve::config_s config = carve::builtin_config();
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        carve::scan_device(*device, config, nullptr, [&](const carve::hit_s&) { ++hits; },
                           {size_t(state.range(1)) << 10, unsigned(state.range(0))});
    }
    state.SetBytesProcessed(int64_t(state.iterations() * device->size()));
    state.counters["files"] = double(image().files);
    state.counters["hits"] = double(hits);
}
// Workers (0: one per core) and block size in KiB; the defaults are {0, 4096}.
BENCHMARK(BM_RawScan)
    ->ArgNames({"workers", "block_kib"})
    ->Args({1, 4096})
    ->Args({0, 4096})
    ->Args({0, 1024})
    ->Args({0, 16384})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The default scan with split-file validation on, as the RAW scanner runs it: every JPEG,
// PNG and ZIP hit is validated and would be rebuilt if it broke. The image holds no split
// files, so the difference from BM_RawScan/workers:0/block_kib:4096 is the price of the
// validation alone (kept under 10%).
void BM_RawScanValidated(benchmark::State& state) {
    platform::io_error error;
    auto device = platform::open_device(image().path, platform::open_mode::read_only, &error);
    const carve::config_s config = carve::builtin_config();
    uint64_t hits = 0, split = 0;
    carve::scan_tuning_s tuning;
    tuning.rebuild = true;
    tuning.pieces = [&](const std::vector<carve::piece_s>&, bool) { ++split; };
    for (auto _ : state) {
        hits = split = 0;
        carve::scan_device(*device, config, nullptr, [&](const carve::hit_s&) { ++hits; }, tuning);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * device->size()));
    state.counters["hits"] = double(hits);
    state.counters["split"] = double(split);  // rebuilt or partial: 0 on this image
}
BENCHMARK(BM_RawScanValidated)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The figures the deep scan is held to, measured in one run on the page-cached image,
// each the best of three: the price of split-file validation on an image without split
// files, the scan without output against reading the image (cat), and PhotoRec against
// the scan that writes every file it finds.
void print_ratios() {
    const QString path = image().path;
    auto run_sh = [](const QString& command) {
        QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    };
    auto best_of_three = [](const std::function<void()>& work) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) best = std::min(best, seconds_of(work));
        return best;
    };
    run_sh(QStringLiteral("cat '%1' > /dev/null").arg(path));
    const double cat = best_of_three([&] { run_sh(QStringLiteral("cat '%1' > /dev/null").arg(path)); });
    platform::io_error error;
    auto device = platform::open_device(path, platform::open_mode::read_only, &error);
    const carve::config_s config = carve::builtin_config();
    // The image mapped, as the library scans image files.
    QFile mapping(path);
    carve::scan_tuning_s mapped;
    if (mapping.open(QIODevice::ReadOnly) && (mapped.mapped = mapping.map(0, mapping.size())))
        mapped.mapped_size = uint64_t(mapping.size());
    uint64_t plain_hits = 0, validated_hits = 0;
    const double plain = best_of_three([&] {
        plain_hits = 0;
        carve::scan_device(*device, config, nullptr, [&](const carve::hit_s&) { ++plain_hits; }, mapped);
    });
    // As the RAW scanner runs it: JPEG, PNG and ZIP hits validated, split ones rebuilt.
    carve::scan_tuning_s validated = mapped;
    validated.rebuild = true;
    std::map<uint64_t, std::vector<carve::piece_s>> pieces;
    validated.pieces = [&](const std::vector<carve::piece_s>& p, bool) { pieces[p.front().offset] = p; };
    const double scan = best_of_three([&] {
        validated_hits = 0;
        carve::scan_device(*device, config, nullptr, [&](const carve::hit_s&) { ++validated_hits; }, validated);
    });
    std::printf("carve_bench: scan %.3f s, with split-file validation %.3f s: validation costs %+.1f%% "
                "(goal: at most 10%%); %llu and %llu hits\n",
                plain, scan, 100.0 * (scan / plain - 1.0), static_cast<unsigned long long>(plain_hits),
                static_cast<unsigned long long>(validated_hits));
    std::printf("carve_bench: scan without output %.3f s, cat %.3f s: %.2f times the read (goal: at most 1.5)\n",
                scan, cat, scan / cat);
    QTemporaryDir out;
    const double with_output = seconds_of([&] {
        std::vector<carve::hit_s> hits;
        carve::scan_device(*device, config, nullptr, [&](const carve::hit_s& h) { hits.push_back(h); }, validated);
        // Then every file written, each from its pieces.
        std::vector<uint8_t> bytes;
        for (const carve::hit_s& h : hits) {
            QFile f(out.filePath(QString::number(h.offset) + u'.' + QString::fromStdString(h.type)));
            if (!f.open(QIODevice::WriteOnly)) continue;
            const auto it = pieces.find(h.offset);
            const std::vector<carve::piece_s> runs =
                it != pieces.end() ? it->second : std::vector<carve::piece_s>{{h.offset, h.length}};
            for (const carve::piece_s& p : runs) {
                bytes.resize(p.length);
                if (device->read_at(p.offset, bytes.data(), bytes.size())) break;
                f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
            }
        }
    });
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/photorec"))) {
        std::printf("carve_bench: scan with output %.3f s; PhotoRec is not installed, no ratio\n", with_output);
        return;
    }
    QTemporaryDir peer;
    const double photorec = seconds_of([&] {
        QProcess peer_run;
        peer_run.setStandardOutputFile(QProcess::nullDevice());  // its screen, drawn on stdout
        peer_run.setWorkingDirectory(peer.path());
        peer_run.start(QStringLiteral("/usr/bin/photorec"),
                       {QStringLiteral("/log"), QStringLiteral("/d"), peer.filePath(QStringLiteral("out")),
                        QStringLiteral("/cmd"), path,
                        QStringLiteral("partition_none,options,paranoid,fileopt,everything,enable,search")});
        peer_run.waitForFinished(-1);
    });
    std::printf("carve_bench: scan with output %.3f s, PhotoRec %.3f s: %.2f times as fast (goal: at least 5)\n",
                with_output, photorec, photorec / with_output);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
