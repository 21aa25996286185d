/*
 * Holds helpers shared by the command-line subcommands: failure and usage lines on stderr, turning
 * a target string into a volume or drive, running a scan with a progress display, checking a
 * recovery folder, and escaping names for the terminal. Two pieces of process-wide state tie the
 * calls together. catch_interrupt clears and installs the SIGINT flag, and run_scan polls it.
 * apply_progress_option sets the progress format, and each progress_line reads it once when
 * constructed, so the option must be applied before any progress_line is made.
 */
#include "cli/common.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QCommandLineParser>
#include <QFileInfo>

#include "devices/drive_list.h"
#include "platform/catalog.h"
#include "platform/destination.h"
#include "platform/output_file.h"

namespace cli {
namespace {
// The signal handler touches only this flag; volatile std::sig_atomic_t is the type the C standard
// lets a handler write.
volatile std::sig_atomic_t interrupt_flag = 0;
// Read only by the progress_line constructor, so a change affects lines made afterwards.
progress_format chosen_format = progress_format::line;
void on_interrupt(int) { interrupt_flag = 1; }

// Drops one trailing slash or backslash, but a one-character path such as "/" is kept as it is.
// Example: "/mnt/x/" becomes "/mnt/x".
QString strip_separator(QString path) {
    if (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\'))) path.chop(1);
    return path;
}
}  // namespace

int fail(const QString& message) {
    // Messages carry names from disks and scan files: one line, whatever they hold.
    std::fprintf(stderr, "kestrafind-cli: %s\n", printable(message).toLocal8Bit().constData());
    return kExitFailed;
}

int usage_error(const QString& message) {
    std::fprintf(stderr, "kestrafind-cli: %s\nTry 'kestrafind-cli --help'.\n",
                 message.toLocal8Bit().constData());
    return kExitUsage;
}

// Stops at the first image that fails; images attached before it stay attached.
bool attach_images(const QStringList& images) {
    for (const QString& image : images) {
        if (auto error = platform::attach_image(image)) {
            fail(error.message);
            return false;
        }
    }
    return true;
}

bool resolve_target(const QString& target, int partition, volume_item_s* out, QString* error) {
    const QFileInfo info(target);
    // A regular file or an existing directory counts as an image, unless its path is under /dev/;
    // everything else is looked up among the volumes.
    const bool image = info.isFile() || (info.exists() && info.isDir());
    if (image && !target.startsWith(QLatin1String("/dev/"))) {
        if (info.isFile() && info.size() == 0) {
            *error = QStringLiteral("%1: the image is empty").arg(target);
            return false;
        }
        if (auto e = platform::attach_image(target)) {
            *error = e.message;
            return false;
        }
        const QString absolute = info.absoluteFilePath();
        // The disk number of an image volume is the image's position in the attached list, found
        // by its absolute path.
        const int disk = static_cast<int>(platform::attached_images().indexOf(absolute));
        enumerate_volumes();
        std::vector<volume_item_s> mine;
        // Entry 0 of volume_list is never considered; the search starts at 1.
        for (size_t i = 1; i < volume_list.size(); ++i)
            if (volume_list[i].disk_number == disk) mine.push_back(volume_list[i]);
        if (mine.empty()) {
            *error = QStringLiteral("%1: the image cannot be read").arg(target);
            return false;
        }
        // With no --partition, an image holding a single volume yields that volume, and one
        // holding several makes the error list their partition numbers.
        if (partition < 0) {
            if (mine.size() == 1) {
                *out = mine.front();
                return true;
            }
            QStringList numbers;
            for (const auto& v : mine) numbers << QString::number(v.partition_number);
            *error = QStringLiteral("%1: a partitioned disk image; choose a partition with --partition N (%2)")
                         .arg(target, numbers.join(QStringLiteral(", ")));
            return false;
        }
        // A single volume with partition number 0 is a bare file-system image, so asking for a
        // partition above 0 is refused. An explicit --partition 0 still falls through and matches
        // it below.
        if (partition > 0 && mine.size() == 1 && mine.front().partition_number == 0) {
            *error = QStringLiteral("%1: --partition needs a disk with a partition table, and this image has none")
                         .arg(target);
            return false;
        }
        for (const auto& v : mine) {
            if (v.partition_number == partition) {
                *out = v;
                return true;
            }
        }
        *error = QStringLiteral("%1: the image has no partition %2").arg(target).arg(partition);
        return false;
    }
    if (partition >= 0) {
        // A partition of a disk named by its device node: the disk must be a drive.
        const QString canonical = info.canonicalFilePath();
        int disk = -1;
        // The node is matched to a catalog drive by canonical path, so a symlink to the node
        // works. A nonexistent target has an empty canonical path and skips the loop.
        for (int n = 0; n < platform::kMaxDrives && disk < 0 && !canonical.isEmpty(); ++n) {
            const auto drive = platform::catalog().drive(n);
            if (drive && QFileInfo(drive->path).canonicalFilePath() == canonical) disk = n;
        }
        if (disk < 0) {
            *error = QStringLiteral("%1: --partition needs a disk with a partition table").arg(target);
            return false;
        }
        enumerate_volumes();
        bool table = false;
        for (size_t i = 1; i < volume_list.size(); ++i) {
            if (volume_list[i].disk_number != disk) continue;
            // table records whether any volume on this disk has a partition number above 0. It
            // picks the error text: no partition table at all, or no partition of that number.
            // Partition 0 never matches here.
            table = table || volume_list[i].partition_number > 0;
            if (volume_list[i].partition_number == partition && partition > 0) {
                *out = volume_list[i];
                return true;
            }
        }
        *error = !table ? QStringLiteral("%1: --partition needs a disk with a partition table").arg(target)
                        : QStringLiteral("%1: the disk has no partition %2").arg(target).arg(partition);
        return false;
    }
    enumerate_volumes();
    const QString wanted = strip_separator(target);
    const QString canonical = QFileInfo(wanted).canonicalFilePath();
    for (size_t i = 1; i < volume_list.size(); ++i) {
        const auto& v = volume_list[i];
        // Matches the volume name or mount path with trailing separators ignored, the device name,
        // or the target's canonical path against the device name.
        if (wanted == strip_separator(v.volume_name) || wanted == v.device_name ||
            wanted == strip_separator(v.path) || (!canonical.isEmpty() && canonical == v.device_name)) {
            *out = v;
            return true;
        }
    }
    // A target containing '@' is given the "cannot read" text even when no such file exists.
    if (!info.exists() && !target.contains(u'@'))
        *error = QStringLiteral("%1: no such file or volume").arg(target);
    else
        *error = QStringLiteral("%1: not a volume this process can read (try as root, or unmount it)").arg(target);
    return false;
}

QString short_of(const volume_item_s& volume) {
    for (const auto& v : platform::attached_image_volumes()) {
        if (v.device_name != volume.device_name) continue;
        // Both ends are measured from the image's start. The image is short only when the claimed
        // size exceeds the bytes it actually holds.
        const uint64_t end = v.start_offset + v.claimed_bytes;
        const uint64_t have = v.start_offset + v.length;
        if (v.claimed_bytes <= v.length) return QString();
        auto mb = [](uint64_t bytes) {
            // Below 1 MiB, kilobytes are rounded up: 1500 bytes gives (1500 + 1023) >> 10 = 2 KB.
            // An exact MiB count, or 100 MiB or more, shows whole MB with the remainder dropped;
            // anything else shows one decimal, so 13107200 bytes gives "12.5 MB".
            if (bytes < 1ull << 20) return QStringLiteral("%1 KB").arg((bytes + 1023) >> 10);
            if (bytes % (1ull << 20) == 0 || bytes >= 100ull << 20) return QStringLiteral("%1 MB").arg(bytes >> 20);
            return QStringLiteral("%1 MB").arg(double(bytes) / (1 << 20), 0, 'f', 1);
        };
        // The image name is the device name up to its last '@'.
        const QString image = volume.device_name.left(volume.device_name.lastIndexOf(u'@'));
        return v.partition_number > 0
                   ? QStringLiteral("%1: the image is %2, shorter than partition %3, which ends at %4")
                         .arg(image, mb(have))
                         .arg(v.partition_number)
                         .arg(mb(end))
                   : QStringLiteral("%1: the image is %2, shorter than the %3 volume it holds")
                         .arg(image, mb(have), mb(end));
    }
    return QString();
}

QString volume_source(const volume_item_s& volume) { return strip_separator(volume.volume_name); }

bool resolve_drive(const QString& target, int* drive_index, QString* error) {
    const QFileInfo info(target);
    // Existing files outside /dev/ are attached first so that they show up as drives in the
    // enumeration.
    if (info.exists() && !target.startsWith(QLatin1String("/dev/"))) {
        if (auto e = platform::attach_image(target)) {
            *error = e.message;
            return false;
        }
    }
    enumerate_physical_drives();
    // A nonexistent target is compared as given. The returned index is the position in drive_list,
    // starting from 1.
    const QString canonical = info.exists() ? info.canonicalFilePath() : target;
    for (size_t i = 1; i < drive_list.size(); ++i) {
        const QString path = drive_list[i].path;
        if (path == target || path == canonical || QFileInfo(path).canonicalFilePath() == canonical) {
            *drive_index = static_cast<int>(i);
            return true;
        }
    }
    *error = info.exists() ? QStringLiteral("%1: not a drive this process can read").arg(target)
                           : QStringLiteral("%1: no such file or drive").arg(target);
    return false;
}

scan_error_s run_scan(scan_driver_c& driver, const volume_item_s& volume, scan_mode mode,
                      const std::function<QString()>& counts) {
    // Clearing and installing the handler before start keeps an earlier Ctrl-C from stopping this
    // scan.
    catch_interrupt();
    if (scan_error_s error = driver.start(volume, mode)) return error;
    progress_line line;
    bool stopping = false;
    const auto tick = [&] {
        // Deep scans report bytes read directly. Other scans scale the progress fraction by the
        // volume size: 0.25 of 1,000,000 bytes gives 250000.
        const uint64_t done = driver.deep()
                                  ? driver.bytes_scanned()
                                  : static_cast<uint64_t>(driver.progress() * double(volume.total_bytes));
        return progress_tick{done, volume.total_bytes, driver.found_so_far()};
    };
    // Polls every 200 ms until wait reports the scan ended. stop is sent only once, and afterwards
    // the line shows "(stopping)" while the driver winds down, so what was found is kept.
    while (!driver.wait(200)) {
        if (interrupted() && !stopping) {
            driver.stop();
            stopping = true;
        }
        const QString counters = counts ? counts()
                                        : QStringLiteral("entries read %1, found %2")
                                              .arg(driver.entries_read())
                                              .arg(driver.found_so_far());
        line.show(QStringLiteral("Scanning %1: %2%  %3%4")
                      .arg(volume.path)
                      .arg(static_cast<int>(driver.progress() * 100))
                      .arg(counters, stopping ? QStringLiteral("  (stopping)") : QString()),
                  tick());
    }
    // A final tick, taken after the loop, gives the jsonl output its done:true object with the end
    // counts.
    line.finish(tick());
    return driver.error();
}

void add_progress_option(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("progress"),
                      QStringLiteral("How progress is shown on stderr: line (default, on a terminal) or "
                                     "jsonl (one JSON object per tick: bytes_done, bytes_total, "
                                     "files_found, rate in bytes/s, elapsed in s; done:true last)."),
                      QStringLiteral("FORMAT")});
}

QString prepare_destination(const QString& folder, const QString& source,
                            const std::vector<scan::planned_file>& files, bool allow_same_device) {
    // The nearest folder that exists already tells where new folders would go.
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    QString shared;
    if (!allow_same_device && !source.isEmpty() && platform::folder_on_source(existing, source, &shared))
        return QStringLiteral("%1 is on %2, the device being recovered from: writing there overwrites the "
                              "files being recovered (--allow-same-device does it anyway)")
            .arg(folder, shared);
    // The folder is created only after the same-device check passes; room_problem then checks
    // space and size limits for the planned files.
    if (auto e = platform::make_folder(folder)) return QStringLiteral("cannot create the folder %1").arg(e.message);
    return scan::room_problem(folder, files);
}

bool apply_progress_option(const QCommandLineParser& parser) {
    // Resetting to line first means a second call without --progress does not keep an earlier
    // jsonl choice.
    chosen_format = progress_format::line;
    if (!parser.isSet(QStringLiteral("progress"))) return true;
    const QString value = parser.value(QStringLiteral("progress"));
    if (value == QLatin1String("line")) return true;
    if (value != QLatin1String("jsonl")) return false;
    chosen_format = progress_format::jsonl;
    return true;
}

progress_line::progress_line()
    : tty_(::isatty(STDERR_FILENO) == 1), jsonl_(chosen_format == progress_format::jsonl) {
    clock_.start();
}

void progress_line::show(const QString& text, const progress_tick& tick) {
    // In jsonl mode the text is ignored, and an object is written on every call, terminal or not.
    if (jsonl_) {
        write_json(tick, false);
        return;
    }
    if (!tty_) return;
    // "\r\033[K" returns to the start of the line and clears it, so each call overwrites the
    // previous text.
    std::fprintf(stderr, "\r\033[K%s", text.toLocal8Bit().constData());
    std::fflush(stderr);
    shown_ = true;
}

void progress_line::finish(const progress_tick& tick) {
    if (jsonl_) {
        write_json(tick, true);
        return;
    }
    // The line is cleared only if something was shown, so a scan too short to tick leaves stderr
    // untouched.
    if (tty_ && shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

void progress_line::write_json(const progress_tick& tick, bool done) {
    const double elapsed = double(clock_.nsecsElapsed()) / 1e9;
    // Elapsed time is measured from construction. rate is 0 when no time has passed; otherwise
    // 50,000,000 bytes in 2.0 s gives 25000000.
    const double rate = elapsed > 0 ? double(tick.bytes_done) / elapsed : 0.0;
    std::fprintf(stderr,
                 "{\"bytes_done\":%llu,\"bytes_total\":%llu,\"files_found\":%lld,"
                 "\"rate\":%.0f,\"elapsed\":%.3f%s}\n",
                 static_cast<unsigned long long>(tick.bytes_done),
                 static_cast<unsigned long long>(tick.bytes_total),
                 static_cast<long long>(tick.files_found), rate, elapsed,
                 done ? ",\"done\":true" : "");
    std::fflush(stderr);
}

QString printable(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString reason_for(const QString& target, const QString& why) {
    const QString prefix = target + QStringLiteral(": ");
    // Example: target "/img.dd" with why "/img.dd: the image is empty" gives "the image is empty";
    // any other text is returned whole.
    return why.startsWith(prefix) ? why.mid(prefix.size()) : why;
}

void print_json(const QJsonDocument& doc) {
    const QByteArray bytes = doc.toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void print_line(const QString& text) {
    // The text is written as given, without printable, so callers escape names themselves.
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
}

void catch_interrupt() {
    interrupt_flag = 0;
    std::signal(SIGINT, on_interrupt);
}

bool interrupted() { return interrupt_flag != 0; }

}  // namespace cli
