// Listing a FAT32 volume of 100,000 entries end to end from the command line: the time
// `kestrafind-cli scan --method fat --json` takes beside The Sleuth Kit's `fls -r -d` on
// the same image file, each the best and the median of several runs, output discarded.
//
// The volume: 100 folders of 10 subfolders of 99 files (100,100 entries), every file
// with a long name, every other one deleted, and one subfolder in ten deleted with all
// it holds. Built in memory, written to a temporary file.
//
// Usage: fat_listing_bench [runs]   (fls from the PATH; skipped when missing)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "fat/fat_dir.h"
#include "fat_testkit.h"

namespace {

constexpr uint32_t kFolders = 100;
constexpr uint32_t kSubfolders = 10;
constexpr uint32_t kFiles = 99;

fattest::dir_entry entry(const std::string& name83, uint8_t attributes, uint32_t cluster,
                         uint32_t size, bool deleted) {
    fattest::dir_entry e{name83, attributes, cluster, size};
    e.deleted = deleted;
    return e;
}

std::string folder_name(uint32_t i) {
    char b[12];
    std::snprintf(b, sizeof b, "DIR%05u   ", i);
    return b;
}

// Writes the volume; returns the number of entries in it.
uint64_t make_volume(const QString& path) {
    const uint32_t dir_clusters = (kFiles * 3 + 2 + 15) / 16;  // two or three slots a file
    const uint32_t clusters =
        kFolders * (1 + kSubfolders * (dir_clusters + kFiles)) + kFolders / 16 + 64;
    fattest::fat_image image(32, std::max<uint32_t>(clusters, 70000), 1);
    image.set_fat(2, image.allocate(kFolders / 16 + 1));  // a root for 100 folders
    uint64_t entries = 0;
    uint32_t serial = 0;
    for (uint32_t f = 0; f < kFolders; ++f) {
        const uint32_t top = image.allocate(1);
        image.put_entry(2, f, entry(folder_name(f), kFatAttrDirectory, top, 0, false));
        image.put_folder_head(top, 0);
        ++entries;
        for (uint32_t s = 0; s < kSubfolders; ++s) {
            const bool gone = (f * kSubfolders + s) % 10 == 3;
            const uint32_t sub = image.allocate(dir_clusters, !gone);
            image.put_entry(top, 2 + s, entry(folder_name(s), kFatAttrDirectory, sub, 0, gone));
            image.put_folder_head(sub, top);
            ++entries;
            uint32_t slot = 2;
            for (uint32_t i = 0; i < kFiles; ++i, ++serial) {
                const bool deleted = gone || i % 2 == 1;
                const uint32_t data = image.allocate(1, !deleted);
                const std::u16string name =
                    u"Document " + QString::number(serial).toStdU16String() + u".txt";
                slot += image.put_long(sub, slot,
                                       name,
                                       entry(fattest::numbered_name(serial), 0x20, data, 500,
                                             deleted));
                ++entries;
            }
        }
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(image.bytes()) != image.bytes().size())
        return 0;
    return entries;
}

// Seconds for each run of the command, stdout and stderr discarded; empty on failure.
std::vector<double> time_runs(const QString& program, const QStringList& args, int runs) {
    std::vector<double> seconds;
    for (int r = 0; r < runs; ++r) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        const auto start = std::chrono::steady_clock::now();
        p.start(program, args);
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

void report(const char* what, const std::vector<double>& s) {
    if (s.empty()) {
        std::printf("%-44s failed\n", what);
        return;
    }
    std::printf("%-44s best %.3f s, median %.3f s (%zu runs)\n", what, s.front(), s[s.size() / 2],
                s.size());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("fat32-100k.img"));
    const uint64_t entries = make_volume(image);
    if (entries == 0) {
        std::fprintf(stderr, "fat_listing_bench: cannot write %s\n", qPrintable(image));
        return 1;
    }
    std::printf("FAT32 volume of %llu entries in nested folders, live and deleted (%.0f MiB)\n",
                static_cast<unsigned long long>(entries),
                static_cast<double>(QFile(image).size()) / (1 << 20));
    const QString cli = QStringLiteral(KF_BINARY_DIR "/kestrafind-cli");
    report("kestrafind-cli scan --method fat --json",
           time_runs(cli, {QStringLiteral("scan"), QStringLiteral("--method"),
                           QStringLiteral("fat"), QStringLiteral("--json"), image},
                     runs));
    const QString fls = QStandardPaths::findExecutable(QStringLiteral("fls"));
    if (fls.isEmpty()) {
        std::printf("%-44s not installed (Debian: sleuthkit)\n", "fls -r -d");
        return 0;
    }
    report("fls -r -d", time_runs(fls, {QStringLiteral("-r"), QStringLiteral("-d"), image}, runs));
    return 0;
}
