/*
 * Runs one scan at a time with a FAT, NTFS or RAW scanner, each a QThread member, and keeps an
 * idle scanner selected when none is. start picks the scanner from the mode or the volume's file
 * system, checks that the device opens, then starts the thread. Pause, stop and abandon requests
 * are recorded in the driver, passed to the scanner, and re-sent by a 100 ms timer while the
 * thread runs. The thread's finished signal, or wait, leads to conclude, which sets the end state
 * and final progress. A finished deep scan can be saved to or loaded from a scan file, and extract
 * copies a found item out through the selected scanner.
 */
#include "scan/scan_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "fat/fat_volume.h"
#include "ntfs/volume.h"
#include "platform/catalog.h"
#include "platform/output_file.h"
#include "scan/raw_scan_file.h"

namespace {

// Interval in milliseconds of the timer that calls reassert_requests.
constexpr int kReassertMs = 100;

// One trailing separator is dropped, so "/dev/sdb1/" becomes "/dev/sdb1"; a lone "/" is kept
// because of the size check.
QString device_path_of(const volume_item_s& volume) {
    QString path = volume.volume_name;
    if (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\'))) path.chop(1);
    return path;
}

// Messages name the volume by its path when it has one, and otherwise by its device path.
QString volume_label(const volume_item_s& volume) {
    return volume.path.isEmpty() ? device_path_of(volume) : volume.path;
}

// The message is prefixed with the volume's label, while the bare detail is kept separately.
scan_error_s make_error(scan_error_kind kind, const volume_item_s& volume, const QString& detail) {
    return {kind, QStringLiteral("%1: %2").arg(volume_label(volume), detail), detail};
}

// What a scan writes: a device path of printable text, and hits whose type is a short
// printable extension of a file found somewhere on that device.
bool plausible_scan(const QString& device, const std::vector<raw_hit_s>& hits) {
    // A device path with a replacement character or any other non-printable character is rejected.
    for (const QChar c : device)
        if (c == QChar::ReplacementCharacter || !c.isPrint()) return false;
    for (const raw_hit_s& hit : hits) {
        // Each hit needs a nonzero size and a type whose nonzero bytes are all in 0x21..0x7E,
        // which excludes spaces and control bytes. An empty hit list passes.
        if (hit.size == 0 || hit.type[0] == 0) return false;
        for (char c : hit.type)
            if (c != 0 && (c < 0x21 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

// All three scanners report their end through on_thread_finished, which ignores any sender other
// than the scanner being driven.
scan_driver_c::scan_driver_c(QObject* parent) : QObject(parent) {
    for (recovery_base_c* s : {static_cast<recovery_base_c*>(&fat_),
                               static_cast<recovery_base_c*>(&ntfs_),
                               static_cast<recovery_base_c*>(&raw_)})
        connect(s, &QThread::finished, this, &scan_driver_c::on_thread_finished);
    reassert_timer_.setInterval(kReassertMs);
    connect(&reassert_timer_, &QTimer::timeout, this, &scan_driver_c::reassert_requests);
}

scan_driver_c::~scan_driver_c() {
    for (recovery_base_c* s : {static_cast<recovery_base_c*>(&fat_),
                               static_cast<recovery_base_c*>(&ntfs_),
                               static_cast<recovery_base_c*>(&raw_)}) {
        // Disconnecting first keeps a finished signal from reaching conclude while the driver is
        // being destroyed. Unpausing before abandoning lets a paused thread see the stop, and wait
        // blocks until the thread has ended.
        disconnect(s, nullptr, this, nullptr);
        if (s->isRunning()) {
            s->set_paused(0);
            s->set_stop_state(kStopAbandon);
            s->wait();
        }
    }
}

// The explicit modes map straight to a scanner. Undelete chooses by file system: exactly "NTFS",
// or any name beginning with "FAT" (so "FAT32" is scanned as FAT). Anything else gives kScanNone.
int scan_driver_c::method_for(const volume_item_s& volume, scan_mode mode) {
    switch (mode) {
        case scan_mode::deep:
            return kScanRaw;
        case scan_mode::fat:
            return kScanFat;
        case scan_mode::ntfs:
            return kScanNtfs;
        case scan_mode::undelete:
            break;
    }
    if (volume.file_system == QLatin1String("NTFS")) return kScanNtfs;
    if (volume.file_system.left(3) == QLatin1String("FAT")) return kScanFat;
    return kScanNone;
}

recovery_base_c* scan_driver_c::scanner_of(int method) {
    switch (method) {
        case kScanFat:
            return &fat_;
        case kScanNtfs:
            return &ntfs_;
        case kScanRaw:
            return &raw_;
        default:
            // kScanNone and any unknown value select the do-nothing scanner.
            return &idle_;
    }
}

scan_error_s scan_driver_c::start(const volume_item_s& volume, scan_mode mode) {
    if (running_)
        return {scan_error_kind::busy, QStringLiteral("a scan is already running"),
                QStringLiteral("a scan is already running")};
    const int method = method_for(volume, mode);
    if (method == kScanNone) {
        const QString fs = volume.file_system.isEmpty() ? QStringLiteral("none recognised")
                                                        : volume.file_system;
        return make_error(scan_error_kind::no_scanner, volume,
                          QStringLiteral("no undelete scan for this file system (%1)").arg(fs));
    }
    // clear resets every scanner field, so it has to run before the new volume and method are
    // stored.
    clear();
    volume_ = volume;
    method_ = method;
    current_ = scanner_of(method);
    end_ = scan_end::none;
    error_ = {};
    // Every scanner reads the volume; say why it cannot before a thread finds nothing.
    {
        platform::io_error io;
        // When the catalog reports a failure without an error, the fallback is EIO with a generic
        // message. end_ is set to failed even though no thread ran.
        if (!platform::catalog().open(device_path_of(volume), platform::open_mode::read_only, &io)) {
            if (!io) io = {EIO, QStringLiteral("the device cannot be opened")};
            error_ = make_error(scan_error_kind::cannot_open, volume, io.message);
            end_ = scan_end::failed;
            return error_;
        }
    }
    // Requests from a previous scan are cleared before the thread starts, so that
    // reassert_requests does not replay them.
    requested_stop_ = kStopNone;
    requested_pause_ = false;
    final_progress_ = 0.0;
    current_->reset();
    current_->set_volume(volume);
    // This is set before the thread starts so that on_thread_finished accepts the scanner's
    // finished signal.
    running_ = true;
    current_->start();
    reassert_timer_.start();
    return {};
}

void scan_driver_c::set_paused(bool paused) {
    // Pause requests are ignored once a stop is requested, so that a pause cannot hold back a
    // stop.
    if (!running_ || requested_stop_ != kStopNone) return;
    requested_pause_ = paused;
    current_->set_paused(paused ? 1 : 0);
}

void scan_driver_c::stop() {
    if (!running_) return;
    // A pending abandon is not downgraded to keep.
    if (requested_stop_ == kStopNone) requested_stop_ = kStopKeep;
    requested_pause_ = false;
    current_->set_paused(0);  // a paused scan would never see the request
    current_->set_stop_state(requested_stop_);
}

void scan_driver_c::abandon() {
    if (!running_) return;
    requested_stop_ = kStopAbandon;
    requested_pause_ = false;
    current_->set_paused(0);
    current_->set_stop_state(kStopAbandon);
}

// Called by the timer and by wait. If the scanner's stop state differs from the recorded request,
// it is set again. While no stop is requested, a paused state that differs from the request is
// corrected.
void scan_driver_c::reassert_requests() {
    if (!running_ || !current_->isRunning()) return;
    if (requested_stop_ != kStopNone && current_->stop_state() != requested_stop_)
        current_->set_stop_state(requested_stop_);
    if (requested_stop_ == kStopNone && (current_->is_paused() != 0) != requested_pause_)
        current_->set_paused(requested_pause_ ? 1 : 0);
}

// Returns true at once when no scan runs, and false when the thread is still running after ms.
// When the thread ends within ms, conclude runs here, and the later finished signal is ignored
// because running_ is then false.
bool scan_driver_c::wait(unsigned long ms) {
    if (!running_) return true;
    reassert_requests();
    if (!current_->wait(ms)) return false;
    conclude();
    return true;
}

void scan_driver_c::on_thread_finished() {
    // Only the scan being driven; a scanner that ended once its end was handled (by
    // wait) or that was started again since is not this one.
    if (sender() != current_ || !running_ || current_->isRunning()) return;
    conclude();
}

// Turns the startup outcome of the scanner that ran into an error. The RAW scan and the idle
// scanner never report one here.
scan_error_s scan_driver_c::check_result() const {
    switch (method_) {
        case kScanFat:
            switch (fat_.mount_result()) {
                case kFatOk:
                    return {};
                case kFatNoFileSystem:
                    return make_error(scan_error_kind::not_recognised, volume_,
                                      volume_.file_system.isEmpty()
                                          ? QStringLiteral("not a FAT volume")
                                          : QStringLiteral("not a FAT volume (%1)").arg(volume_.file_system));
                case kFatDiskError:
                    return make_error(scan_error_kind::unreadable, volume_,
                                      QStringLiteral("the boot sector cannot be read"));
                case kFatSectorSizeUnsupported: {
                    // The boot sector's size is reported when it is set and differs from the
                    // device's, and the device's size otherwise. For example, a boot sector of
                    // 8192 bytes on a 512-byte device reports 8192.
                    const uint32_t size = fat_.boot_sector_bytes() && fat_.boot_sector_bytes() != fat_.device_sector_bytes()
                                              ? fat_.boot_sector_bytes()
                                              : fat_.device_sector_bytes();
                    return make_error(scan_error_kind::unreadable, volume_,
                                      QStringLiteral("sectors of %1 bytes are not supported (512, 1024, 2048 or 4096)")
                                          .arg(size));
                }
                case kFatSectorSizeMismatch:
                    return make_error(scan_error_kind::unreadable, volume_,
                                      QStringLiteral("the boot sector says %1-byte sectors but the device has %2-byte sectors")
                                          .arg(fat_.boot_sector_bytes())
                                          .arg(fat_.device_sector_bytes()));
                case kFatNotReady:
                    return make_error(scan_error_kind::cannot_open, volume_,
                                      QStringLiteral("the drive is not ready or the volume cannot be located"));
                default:
                    return make_error(scan_error_kind::unreadable, volume_,
                                      QStringLiteral("the root folder cannot be read (FAT error %1)")
                                          .arg(fat_.mount_result()));
            }
        case kScanNtfs: {
            const int started = ntfs_.startup_result();
            // A non-negative startup result means NTFS started up.
            if (started >= 0) return {};
            const QString why = QString::fromLatin1(ntfs::error_text(started));
            // "Not NTFS" maps to not_recognised and an open failure maps to cannot_open; every
            // other negative code is treated as unreadable.
            const scan_error_kind kind = started == ntfs::kErrNotNtfs ? scan_error_kind::not_recognised
                                         : started == ntfs::kErrOpen  ? scan_error_kind::cannot_open
                                                                      : scan_error_kind::unreadable;
            return make_error(kind, volume_, why);
        }
        default:
            return {};
    }
}

void scan_driver_c::conclude() {
    current_->wait();  // the thread is at its very end; its results are whole after this
    reassert_timer_.stop();
    running_ = false;
    requested_pause_ = false;
    // The outcomes are checked in order of precedence: abandon discards the results and resets
    // progress to 0, then a startup error, then a keep-stop before full progress, and anything
    // else counts as completed.
    if (requested_stop_ == kStopAbandon) {
        current_->reset();
        end_ = scan_end::abandoned;
        final_progress_ = 0.0;
    } else if ((error_ = check_result())) {
        end_ = scan_end::failed;
        final_progress_ = current_->progress();
    } else if (requested_stop_ == kStopKeep && current_->progress() < 1.0) {
        end_ = scan_end::stopped;
        final_progress_ = current_->progress();
    } else {
        end_ = scan_end::completed;
        // A completed scan always shows full progress, even if the scanner ended just short of
        // 1.0.
        current_->set_progress(1.0);
        final_progress_ = 1.0;
    }
    emit finished();
}

double scan_driver_c::progress() const {
    // Once the scan is no longer running, the value fixed by conclude is returned instead of the
    // scanner's own.
    if (running_) return current_->progress();
    return final_progress_;
}

uint64_t scan_driver_c::bytes_scanned() const {
    const double p = progress();
    // This is an estimate: progress 0.25 on a 64 GiB volume reports 16 GiB.
    return static_cast<uint64_t>(p * static_cast<double>(volume_.total_bytes));
}

int64_t scan_driver_c::entries_read() const { return current_->entries_read(); }

int64_t scan_driver_c::found_so_far() const {
    // The RAW scanner's hit list may only be read once its thread has ended.
    if (method_ == kScanRaw)
        return running_ ? raw_.hits_so_far() : static_cast<int64_t>(raw_.hits().size());
    return current_->found_count();
}

void scan_driver_c::clear() {
    // Does nothing while a scan runs. Otherwise it discards every scanner's results and selects
    // the idle scanner.
    if (running_) return;
    fat_.reset();
    ntfs_.reset();
    raw_.reset();
    current_ = &idle_;
    method_ = kScanNone;
    end_ = scan_end::none;
    error_ = {};
    final_progress_ = 0.0;
}

scan_error_s scan_driver_c::load_scan_file(const QString& path,
                                           const std::vector<volume_item_s>& volumes,
                                           bool accept_other_device) {
    if (running_)
        return {scan_error_kind::busy, QStringLiteral("a scan is already running"),
                QStringLiteral("a scan is already running")};
    // Every failure below resets raw_, so a rejected file leaves no partial results behind.
    clear();
    QString why;
    // read_scan_file returns the stored device path, or an empty string with the reason in why.
    const QString device = raw_.read_scan_file(QFile::encodeName(path).constData(), &why);
    const QString shown = QDir::toNativeSeparators(path);
    if (device.isEmpty()) {
        raw_.reset();
        // A file that cannot be read is not called "not a scan file".
        const bool readable = QFile(path).open(QIODevice::ReadOnly);
        return {readable ? scan_error_kind::not_scan_file : scan_error_kind::unreadable,
                QStringLiteral("%1: %2").arg(shown, why), why};
    }
    if (!plausible_scan(device, raw_.hits())) {
        // A disk image or other file that happens to have a scan file's length: its
        // first bytes are no device path, and showing them would show garbage.
        raw_.reset();
        return {scan_error_kind::not_scan_file,
                QStringLiteral("%1: not a scan file").arg(shown), QStringLiteral("not a scan file")};
    }
    // The match is exact after one trailing separator is removed, so "/dev/sdb1" does not match
    // "/dev/sdb10".
    const int found = scan::find_scanned_volume(device, volumes);
    if (found < 0) {
        raw_.reset();
        return {scan_error_kind::volume_missing,
                QStringLiteral("%1: the scanned volume %2 is not attached").arg(shown, device), device};
    }
    // The volume is set before source_problem so that the check is made against the volume just
    // found. With accept_other_device, a mismatch is ignored.
    raw_.set_volume(volumes[static_cast<size_t>(found)]);
    // Offsets into another device would copy out zeros or unrelated bytes as if they were
    // the files found.
    if (const QString problem = raw_.source_problem(); !problem.isEmpty() && !accept_other_device) {
        raw_.reset();
        const QString prefix = QStringLiteral("%1 is not the volume that was scanned: ").arg(device);
        // A reason that begins with the "<device> is not the volume that was scanned: " prefix is
        // passed on without that prefix. The full problem text stays in the message.
        const QString reason = problem.startsWith(prefix) ? problem.mid(prefix.size()) : problem;
        return {scan_error_kind::volume_changed, QStringLiteral("cannot load %1: %2").arg(shown, problem), reason,
                device};
    }
    // A loaded file is presented as a completed deep scan with full progress.
    volume_ = volumes[static_cast<size_t>(found)];
    method_ = kScanRaw;
    current_ = &raw_;
    end_ = scan_end::completed;
    final_progress_ = 1.0;
    raw_.set_progress(1.0);
    return {};
}

bool scan_driver_c::save_scan_file(const QString& path, QString* why, bool replace) {
    if (running_ || method_ != kScanRaw) {
        if (why) *why = QStringLiteral("there is no finished deep scan to save");
        return false;
    }
    // Saving is allowed only after a deep scan has finished, and write_scan_file returns 0 on
    // success.
    return raw_.write_scan_file(QFile::encodeName(path).constData(), why, replace) == 0;
}

int scan_driver_c::extract(int64_t id, uint32_t flags, const QString& path,
                           const std::atomic<bool>* cancel, QString* why) {
    // The mutex serialises extractions, and none is allowed while a scan runs.
    std::lock_guard lock(extract_mutex_);
    if (running_) {
        if (why) *why = QStringLiteral("a scan is running");
        return -1;
    }
    // This guard clears the cancel flag on every return path, so the scanner never keeps a pointer
    // to the caller's atomic after this call.
    struct cancel_scope {
        recovery_base_c* scanner;
        ~cancel_scope() { scanner->set_extract_cancel(nullptr); }
    } scope{current_};
    current_->set_extract_cancel(cancel);
    // On failure, the scanner's own last-extract message is copied into why.
    auto told = [why](recovery_base_c& scanner, int result) {
        if (result != 0 && why) *why = scanner.extract_error();
        return result;
    };
    switch (method_) {
        case kScanNtfs: {
            if (!(flags & kNtfsFlagDeleted)) {
                // A file still in place is copied from the mounted volume when it can be.
                std::wstring live;
                if (ntfs_.source_path(id, &live) == 0) {
                    QString source = QString::fromStdWString(live);
                    source.replace(u'\\', u'/');
                    // No reason is requested from copy_file. If the live copy fails, extraction
                    // from the volume is tried next and sets why itself.
                    if (QFileInfo(source).isFile() && copy_file(source, path) == 0) return 0;
                }
            }
            return told(ntfs_, ntfs_.extract(id, path));
        }
        case kScanFat:
            return told(fat_, fat_.extract(id, path));
        case kScanRaw:
            return told(raw_, raw_.extract(id, path));
        default:
            if (why) *why = QStringLiteral("there are no results to copy from");
            return -1;
    }
}

QString scan_driver_c::source_problem() {
    // While a scan runs, no problem is reported.
    if (running_) return QString();
    return current_->source_problem();
}

// Copies in 128 KiB chunks into an OutputFile that is committed only after the whole source has
// been read. Returns 0, or -1 with the reason in why.
int copy_file(const QString& source, const QString& target, QString* why) {
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return -1;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return fail(QStringLiteral("%1: %2").arg(source, in.errorString()));
    platform::OutputFile out;
    if (auto e = out.create(target)) return fail(e.message);
    // Uninitialized skips zero-filling, since only the n bytes actually read are written.
    QByteArray buffer(128 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) return fail(QStringLiteral("%1: %2").arg(source, in.errorString()));
        // A read of zero bytes marks the end of the source file.
        if (n == 0) break;
        if (auto e = out.write(buffer.constData(), size_t(n))) return fail(e.message);
    }
    if (auto e = out.commit()) return fail(e.message);
    return 0;
}
