// NTFS listing end to end: `kestrafind-cli scan --method ntfs IMAGE` beside
// `ntfsundelete -s IMAGE`, each a whole process run from the page cache, on a volume of
// over 100,000 MFT records made by mkntfs and libntfs-3g (a third of the files deleted,
// some of their clusters taken again by later files).
//
//   ntfs_cli_bench [IMAGE]   without IMAGE the volume is made in a temporary folder
//                            (a few minutes); pass one to measure your own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ntfs/ntfs_scan.h"
#include "platform/device.h"

namespace {

constexpr int kFiles = 101000;
constexpr int kRuns = 7;

struct timing {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the child
};

// Runs the program with its output to /dev/null; wall time and the child's CPU time.
timing run_once(const QString& program, const QStringList& args) {
    QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> owned{path};
    for (const QString& a : args) owned.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        std::FILE* err = std::freopen("/dev/null", "w", stderr);
        (void)null, (void)err;
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {-1, -1};
    timing t;
    t.wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return t;
}

bool make_volume(const QString& folder, const QString& image) {
    const QString mkntfs = QStandardPaths::findExecutable(QStringLiteral("mkntfs"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    const QString tool = QStringLiteral(KF_BINARY_DIR "/tests/ntfs_fixture_tool");
    if (mkntfs.isEmpty() || !QFile::exists(tool)) {
        std::fprintf(stderr, "needs mkntfs and %s\n", qPrintable(tool));
        return false;
    }
    QFile sparse(image);
    if (!sparse.open(QIODevice::WriteOnly) || !sparse.resize(qint64{2} << 30)) return false;
    sparse.close();
    if (QProcess::execute(mkntfs, {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-Q"), image}) != 0)
        return false;
    const QString small = folder + QStringLiteral("/small.bin"), mid = folder + QStringLiteral("/mid.bin");
    QFile s(small), m(mid);
    if (!s.open(QIODevice::WriteOnly) || !m.open(QIODevice::WriteOnly)) return false;
    s.write(QByteArray(3000, 's'));
    m.write(QByteArray(200000, 'm'));
    s.close();
    m.close();
    QByteArray script;
    for (int d = 0; d < 100; ++d) script += QStringLiteral("mkdir\t/d%1\n").arg(d, 3, 10, QLatin1Char('0')).toUtf8();
    for (int i = 0; i < kFiles; ++i)
        script += QStringLiteral("write\t/d%1/file%2.dat\t%3\n")
                      .arg(i % 100, 3, 10, QLatin1Char('0'))
                      .arg(i, 6, 10, QLatin1Char('0'))
                      .arg(i % 50 == 0 ? mid : small)
                      .toUtf8();
    for (int i = 0; i < kFiles; i += 3)
        script += QStringLiteral("delete\t/d%1/file%2.dat\n")
                      .arg(i % 100, 3, 10, QLatin1Char('0'))
                      .arg(i, 6, 10, QLatin1Char('0'))
                      .toUtf8();
    for (int i = 0; i < 2000; ++i)
        script += QStringLiteral("write\t/d000/new%1.dat\t%2\n").arg(i, 5, 10, QLatin1Char('0')).arg(mid).toUtf8();
    QProcess p;
    p.start(tool, {image});
    p.write(script);
    p.closeWriteChannel();
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

void report(const char* name, std::vector<timing> runs) {
    std::sort(runs.begin(), runs.end(), [](const timing& a, const timing& b) { return a.wall < b.wall; });
    const timing& median = runs[runs.size() / 2];
    double best_cpu = runs.front().cpu;
    for (const auto& r : runs) best_cpu = std::min(best_cpu, r.cpu);
    std::printf("%-40s wall min %.3f s, median %.3f s; cpu min %.3f s\n", name, runs.front().wall,
                median.wall, best_cpu);
}

// The library alone on the same image: records handed back per second, best of a few
// walks (the first one reads the image into the page cache).
void in_process(const QString& image) {
    double best = 0;
    uint64_t records = 0;
    for (int run = 0; run < 4; ++run) {
        platform::io_error error;
        auto device = platform::open_device(image, platform::open_mode::read_only, &error);
        std::vector<uint8_t> context(kNtfsContextBytes, 0);
        QElapsedTimer clock;
        clock.start();
        if (!device || ntfs::scan_startup_on_device(std::move(device), context.data()) < 0) {
            std::fprintf(stderr, "the library cannot open %s\n", qPrintable(image));
            return;
        }
        uint8_t record[kNtfsScanRecordBytes];
        records = 0;
        while (ntfs_scan_next(context.data(), record)) ++records;
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        ntfs_scan_cleanup(context.data());
        if (run > 0 && (best == 0 || seconds < best)) best = seconds;
    }
    std::printf("%-40s %llu records in %.3f s: %.2f M records/s\n", "library in process (best of 3)",
                static_cast<unsigned long long>(records), best, static_cast<double>(records) / best / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    QString image;
    if (argc > 1) {
        image = QString::fromLocal8Bit(argv[1]);
    } else {
        image = folder.filePath(QStringLiteral("ntfs-100k.img"));
        std::printf("making a volume of %d files in %s ...\n", kFiles, qPrintable(image));
        std::fflush(stdout);
        if (!make_volume(folder.path(), image)) {
            std::fprintf(stderr, "could not make the volume\n");
            return 1;
        }
    }
    const QString cli = QStringLiteral(KF_BINARY_DIR "/kestrafind-cli");
    const QString peer = QStandardPaths::findExecutable(QStringLiteral("ntfsundelete"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (peer.isEmpty()) {
        std::fprintf(stderr, "ntfsundelete (ntfs-3g) is not installed\n");
        return 1;
    }
    const QStringList ours{QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("ntfs"), image};
    QStringList ours_json = ours;
    ours_json.insert(3, QStringLiteral("--json"));
    const QStringList theirs{QStringLiteral("-s"), image};
    // One run of each first, so that all of them read from the page cache.
    if (run_once(cli, ours).wall < 0 || run_once(peer, theirs).wall < 0) {
        std::fprintf(stderr, "a first run failed\n");
        return 1;
    }
    // The Sleuth Kit's deleted-file listing too, when it is installed.
    const QString fls = QStandardPaths::findExecutable(QStringLiteral("fls"));
    const QStringList fls_args{QStringLiteral("-r"), QStringLiteral("-d"), QStringLiteral("-p"), image};
    std::vector<timing> a, b, c, d;
    for (int i = 0; i < kRuns; ++i) {  // interleaved, so load on the machine hits both alike
        a.push_back(run_once(cli, ours));
        c.push_back(run_once(cli, ours_json));
        b.push_back(run_once(peer, theirs));
    }
    // fls takes many times longer than the others: one run says enough.
    if (!fls.isEmpty()) d.push_back(run_once(fls, fls_args));
    in_process(image);
    report("kestrafind-cli scan --method ntfs", a);
    report("kestrafind-cli scan --method ntfs --json", c);
    report("ntfsundelete -s", b);
    if (!d.empty()) report("fls -r -d -p", d);
    return 0;
}
