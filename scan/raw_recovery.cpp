/*
 * Runs the deep scan through the carving library and copies single hits back off the device. run()
 * clears all results, records the device's identity and calls sc_scan_ex with this object as the
 * context, so the static add_hit, add_pieces and add_notice callbacks fill the hit list, split
 * records, flags and problem list as the library reports them. add_pieces and the damaged notice
 * attach to the most recent hit, so they depend on arriving after the add_hit they belong to.
 * extract reopens the device by path and copies either the hit's pieces or its single run into an
 * OutputFile, committing only when every byte arrived.
 */
#include "scan/raw_recovery.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QFile>

#include "platform/data_paths.h"
#include "platform/output_file.h"

namespace {
// Bytes asked of each sc_read in copy_run; also the size of its stack buffer, and how often a stop
// is checked.
constexpr int kCopyChunk = 8192;
// Reads start at a multiple of this; the mask in copy_run needs it to be a power of two.
constexpr uint64_t kSector = 512;

// Lets the unique_ptr in extract close the library handle on every return path.
struct sc_file_closer {
    void operator()(sc_file* f) const { sc_close(f); }
};
}  // namespace

raw_recovery_c::~raw_recovery_c() {
    // Owners stop and wait for the thread; this is only the last line of defence.
    control_.stop = kStopAbandon;
    // Blocks until run() has returned, so no callback can reach members of a destroyed object.
    wait();
}

QString raw_recovery_c::load_signature_config(const QString& path) {
    // Not found anywhere: the library is still told, and falls back to its built-in set.
    QString file = path;
    if (file.isEmpty()) file = platform::find_data_file(QStringLiteral("Kestrafind.conf"));
    if (file.isEmpty()) file = QStringLiteral("./Kestrafind.conf");
    QString why;
    // The callback keeps only the text of a config notice, and a later one overwrites an earlier
    // one, so `why` stays empty when the library reports no config problem.
    sc_load_config_ex(
        QFile::encodeName(file).constData(),
        [](void* context, const sc_notice_s* notice) {
            if (notice->kind == sc_notice_config && notice->text)
                *static_cast<QString*>(context) = QString::fromUtf8(notice->text);
        },
        &why);
    return why;
}

void raw_recovery_c::set_volume(const volume_item_s& volume) {
    volume_ = volume;
    device_path_ = volume.volume_name;
    // Drops one trailing separator, e.g. "X:\" becomes "X:", the same way find_scanned_volume
    // trims the listed names it compares with.
    if (device_path_.endsWith(u'\\') || device_path_.endsWith(u'/')) device_path_.chop(1);
}

void raw_recovery_c::reset() {
    // hit_count_ is zeroed here too because the progress display reads it while the next scan
    // runs.
    control_.clear();
    groups_.clear();
    hits_.clear();
    splits_.clear();
    hit_flags_.clear();
    scanned_bytes_ = 0;
    problems_.clear();
    unreadable_regions_ = 0;
    hit_count_ = 0;
}

void raw_recovery_c::run() {
    reset();
    control_.context = this;
    // The static callbacks receive this context pointer back from the library and cast it to find
    // the object.
    control_.callback = &raw_recovery_c::add_hit;
    // Reset so that nothing from an earlier device remains when identify_path fills it.
    identity_ = {};
    // Recorded before the scan so that recovery and a saved scan can tell later whether
    // this path still names the same device.
    platform::identify_path(device_path_, &identity_);
    // Must outlive sc_scan_ex, which gets only its constData() pointer.
    const QByteArray path = device_path_.toLocal8Bit();
    sc_scan_options_s options;
    options.cluster_bytes = cluster_bytes_;
    options.pieces = &raw_recovery_c::add_pieces;
    options.notice = &raw_recovery_c::add_notice;
    // Returns when the scan ends or is stopped; meanwhile progress, stop and pause pass through
    // control_.
    sc_scan_ex(&control_, path.constData(), &options);
}

// `pieces` holds `count` pairs of device offset and length, 2 × count values: count 2 with {4096,
// 1000, 8192, 500} gives pieces (4096, 1000) and (8192, 500). The record is keyed by the latest
// hit's index, so pieces reported before any hit are dropped, and a second call for the same hit
// replaces the first.
void raw_recovery_c::add_pieces(void* context, const uint64_t* pieces, uint32_t count, int32_t partial) {
    auto* self = static_cast<raw_recovery_c*>(context);
    if (self->hits_.empty() || count == 0) return;
    scan::raw_split_s split;
    split.partial = partial != 0;
    for (uint32_t i = 0; i < count; ++i) split.pieces.push_back({pieces[2 * i], pieces[2 * i + 1]});
    self->splits_[self->hits_.back().index] = std::move(split);
}

void raw_recovery_c::add_notice(void* context, const sc_notice_s* notice) {
    auto* self = static_cast<raw_recovery_c*>(context);
    // A failing disk can have millions of bad regions; the list names the first ones.
    constexpr uint64_t kListedRegions = 100;
    switch (notice->kind) {
        case sc_notice_damaged:
            // The notice names the hit only by offset; just the latest hit can be marked, and only
            // when its offset matches.
            if (!self->hits_.empty() && self->hits_.back().offset == notice->offset)
                self->hit_flags_.back() |= kRawHitDamaged;
            break;
        case sc_notice_scanned:
            // The library sends the running total, so it replaces rather than adds.
            self->scanned_bytes_ = notice->length;
            break;
        case sc_notice_unreadable:
            // Counting goes on past the limit: regions 1 to 100 are listed, the 101st adds the one
            // "more follow" line, and later ones add nothing.
            if (++self->unreadable_regions_ <= kListedRegions)
                self->problems_.append(QStringLiteral("cannot read %1 bytes at offset %2; scanned as zeros")
                                           .arg(notice->length)
                                           .arg(notice->offset));
            else if (self->unreadable_regions_ == kListedRegions + 1)
                self->problems_.append(QStringLiteral("more unreadable regions follow; only the first %1 are listed")
                                           .arg(kListedRegions));
            break;
        case sc_notice_open_failed:
        case sc_notice_config:
            if (notice->text) self->problems_.append(QString::fromUtf8(notice->text));
            break;
    }
}

QString raw_recovery_c::source_problem() {
    // No identity recorded, for example after loading an older scan file: nothing to compare, so
    // no complaint.
    if (!identity_.known()) return QString();
    platform::device_identity_s now;
    if (auto e = platform::identify_path(device_path_, &now))
        return QStringLiteral("the scanned volume cannot be read: %1").arg(e.message);
    const QString difference = platform::identity_difference(identity_, now);
    if (difference.isEmpty()) return QString();
    return QStringLiteral("%1 is not the volume that was scanned: %2").arg(device_path_, difference);
}

// Offset and size arrive as 32-bit halves: offset_high 1 and offset_low 16 give 4294967312. The
// index is the hit's position, so hits_[i].index equals i, which extract and split_of rely on. The
// type is cut to 8 bytes in the hit, while groups_ uses the full name; after a reload groups are
// rebuilt from those 8 bytes.
void raw_recovery_c::add_hit(void* context, const char* type, uint32_t offset_low,
                             uint32_t offset_high, uint32_t size_low, uint32_t size_high) {
    auto* self = static_cast<raw_recovery_c*>(context);
    raw_hit_s hit;
    hit.index = self->hits_.size();
    hit.offset = uint64_t(offset_high) << 32 | offset_low;
    hit.size = uint64_t(size_high) << 32 | size_low;
    const std::string name = type ? type : "";
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 8), hit.type);
    self->hits_.push_back(hit);
    self->hit_flags_.push_back(0);
    self->groups_[name].push_back(hit.index);
    // Relaxed store, read by hits_so_far() on another thread for display only.
    self->hit_count_.store(int64_t(self->hits_.size()), std::memory_order_relaxed);
}

namespace {

// Appends `length` device bytes from `offset` to `out`. False on a short read (`read_end`
// set: 0 the device ended, -1 a read failed), a write that failed (`write_error` set) or
// a stop (`stop` asked between chunks returned true; `stopped` set).
bool copy_run(sc_file* handle, platform::OutputFile& out, uint64_t offset, uint64_t length,
              const std::function<bool()>& stop, int* read_end, platform::io_error* write_error,
              bool* stopped) {
    // The device is read from a sector boundary; the bytes before the run are dropped so
    // that the file starts at its own first byte.
    const uint64_t position = offset & ~(kSector - 1);
    // Bytes of the first reads that lie before `offset`: offset 1300 gives position 1024 and lead
    // 276, so the first 276 bytes read are dropped.
    uint64_t lead = offset - position;
    // The 64-bit position goes in as low and high 32-bit halves.
    if (sc_seek(handle, uint32_t(position), uint32_t(position >> 32), 0) < 0) {
        *read_end = -1;
        return false;
    }
    char buffer[kCopyChunk] = {};
    uint64_t remaining = length;
    while (remaining > 0) {
        const int n = sc_read(handle, buffer, kCopyChunk);
        if (n <= 0) {
            *read_end = n;
            return false;
        }
        // Lead is below one sector, so it is used up within the first chunk.
        uint64_t skip = std::min<uint64_t>(lead, uint64_t(n));
        lead -= skip;
        // The last chunk is cut to what is still needed: remaining 100 and n 8192 with no lead
        // writes 100 bytes.
        const uint64_t take = std::min<uint64_t>(remaining, uint64_t(n) - skip);
        if (take) {
            if (auto e = out.write(buffer + skip, size_t(take))) {
                *write_error = e;
                return false;
            }
        }
        remaining -= take;
        // Stop is asked only while bytes remain, so a run that finishes is never reported as
        // stopped.
        if (remaining > 0 && stop()) {
            *stopped = true;
            return false;
        }
    }
    return true;
}

}  // namespace

int raw_recovery_c::extract(int64_t id, QString path) {
    if (id < 0 || uint64_t(id) >= hits_.size()) return set_extract_error(-1, QStringLiteral("no such hit"));
    const raw_hit_s hit = hits_[size_t(id)];
    const QByteArray device = device_path_.toLocal8Bit();
    // The device is opened afresh for each extract, by the same path the scan used.
    std::unique_ptr<sc_file, sc_file_closer> handle(sc_open(device.constData()));
    if (!handle)
        return set_extract_error(-1, QStringLiteral("%1: the volume cannot be opened").arg(device_path_));
    platform::OutputFile out;
    if (auto e = out.create(path)) return set_extract_error(-1, e.message);
    const std::function<bool()> stop = [this] { return extract_cancelled(); };
    int read_end = 0;
    platform::io_error write_error;
    bool stopped = false;
    bool copied = true;
    // Pieces go out in stored order; after the first failed piece the rest are skipped and the
    // flags say why.
    if (const scan::raw_split_s* split = split_of(hit.index)) {
        for (const carve::piece_s& p : split->pieces)
            if (copied) copied = copy_run(handle.get(), out, p.offset, p.length, stop, &read_end, &write_error, &stopped);
    } else {
        copied = copy_run(handle.get(), out, hit.offset, hit.size, stop, &read_end, &write_error, &stopped);
    }
    // A failed write and a stop are checked before a short read, so they decide the message when
    // both happened.
    if (write_error) return set_extract_error(-1, write_error.message);
    if (stopped) return set_extract_error(-1, QStringLiteral("stopped"));
    if (!copied) {
        // Device end or read error: the bytes so far are kept, named as incomplete.
        const QString why = read_end == 0 ? QStringLiteral("the volume ends") : QStringLiteral("the volume could not be read");
        // How far the file got; with zero bytes there is nothing to keep as partial.
        const uint64_t done = out.written_end();
        const QString kept = done > 0 ? out.keep_partial() : QString();
        return set_extract_error(-1, kept.isEmpty() ? QStringLiteral("%1 after %2 bytes").arg(why).arg(done)
                                                    : QStringLiteral("%1 after %2 bytes; kept as %3").arg(why).arg(done).arg(kept));
    }
    if (auto e = out.commit()) return set_extract_error(-1, e.message);
    return set_extract_error(0);
}
