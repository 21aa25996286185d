/*
 * Writes repair sectors to a drive only after saving the bytes they replace, and can write that
 * saved copy back. apply_writes reads each target range and stores the old bytes back to back,
 * followed by a 512-byte trailer. The trailer holds each range's drive offset, length and CRC-32,
 * plus a CRC-32 of the trailer itself. The file must read back exactly as written before the
 * device is touched. parse accepts such a file or a bare 512-byte sector 0, and checks every CRC.
 * undo_repair then writes the ranges back, and undo_commands turns them into dd command lines.
 */
#include "partition/backup.h"

#include <array>
#include <span>
#include <string_view>

#include <QFile>
#include <zlib.h>

#include "ondisk/bytes.h"

namespace partition {
namespace {

using ondisk::get;
using ondisk::put;

// The trailer that ends a backup file (backup.h shows the whole file). Ranges follow the
// fixed fields; offsets within one range are from its own start.
namespace trailer_layout {
inline constexpr ondisk::byte_run magic{0, 8};             // kMagic
inline constexpr ondisk::le<uint32_t> sector_bytes{8};     // the drive's sector size
inline constexpr ondisk::le<uint32_t> range_count{12};     // 1..kMaxRanges
inline constexpr ondisk::le<uint64_t> drive_bytes{16};     // the drive's size when the backup was made
inline constexpr size_t ranges_at = 24;
inline constexpr size_t range_bytes = 24;
inline constexpr ondisk::le<uint64_t> range_offset{0};     // where on the drive the range goes
inline constexpr ondisk::le<uint64_t> range_length{8};     // bytes
inline constexpr ondisk::le<uint32_t> range_crc{16};       // CRC-32 of the saved bytes; then 4 zero bytes
inline constexpr ondisk::le<uint32_t> crc{508};            // CRC-32 of the 508 bytes before it
inline constexpr std::string_view kMagic{"KFPTBAK1", 8};
inline constexpr size_t bytes = 512;
}  // namespace trailer_layout
namespace T = trailer_layout;

constexpr size_t kTrailer = T::bytes;
constexpr size_t kMaxRanges = 16;
// Sixteen 24-byte entries starting at offset 24 end at 408, well before the trailer CRC at 508.
static_assert(T::ranges_at + kMaxRanges * T::range_bytes <= T::crc.offset);

std::span<const uint8_t> range_in(std::span<const uint8_t> trailer, size_t i) {
    return trailer.subspan(T::ranges_at + i * T::range_bytes, T::range_bytes);
}
std::span<uint8_t> range_in(std::span<uint8_t> trailer, size_t i) {
    return trailer.subspan(T::ranges_at + i * T::range_bytes, T::range_bytes);
}

// zlib's CRC-32 started from its initial value. apply_writes and parse both use it, so their
// values compare equal for equal bytes.
uint32_t crc_of(const void* data, size_t n) {
    return static_cast<uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), static_cast<uInt>(n)));
}

struct range_s {
    uint64_t offset = 0, length = 0;
    uint32_t crc = 0;
};

struct parsed_s {
    uint32_t sector_bytes = 512;
    uint64_t drive_bytes = 0;  // 0: unknown (a bare sector 0)
    std::vector<range_s> ranges;
    QByteArray data;
};

// On failure, parse stores a reason in *error (which must point to a string) and returns false.
bool parse(const QString& file, parsed_s* out, QString* error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the backup %1: %2").arg(file, f.errorString());
        return false;
    }
    const QByteArray all = f.readAll();
    // A file of exactly 512 bytes is taken as a saved sector 0 with no trailer. It becomes one
    // range at offset 0, and drive_bytes stays 0, so undo_repair skips its size check.
    if (all.size() == 512) {  // a bare sector 0
        out->ranges = {{0, 512, crc_of(all.constData(), 512)}};
        out->data = all;
        return true;
    }
    if (all.size() < static_cast<qsizetype>(kTrailer)) {
        *error = QStringLiteral("%1 is not a partition-table backup").arg(file);
        return false;
    }
    const auto* t = reinterpret_cast<const uint8_t*>(all.constData() + all.size() - kTrailer);
    const std::span<const uint8_t> tr(t, kTrailer);
    // Both the magic and the CRC of the first 508 trailer bytes must match. So a file that merely
    // ends in the magic is rejected.
    if (!ondisk::starts_with(tr, T::magic, T::kMagic) || crc_of(t, T::crc.offset) != get(tr, T::crc)) {
        *error = QStringLiteral("%1 is not a partition-table backup, or it is damaged").arg(file);
        return false;
    }
    out->sector_bytes = get(tr, T::sector_bytes);
    const uint32_t n = get(tr, T::range_count);
    out->drive_bytes = get(tr, T::drive_bytes);
    // Limiting the count to 1..16 keeps range_in within the 16 entry slots the layout reserves.
    if (n == 0 || n > kMaxRanges) {
        *error = QStringLiteral("%1 is damaged (range count %2)").arg(file).arg(n);
        return false;
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const std::span<const uint8_t> e = range_in(tr, i);
        range_s r{get(e, T::range_offset), get(e, T::range_length), get(e, T::range_crc)};
        // Each length is compared with the room left before the trailer: file size − 512 − bytes
        // already used. This keeps a range from reaching into the trailer. For a 1536-byte file
        // with one 1024-byte range, the room is 1536 − 512 − 0 = 1024, so the range fits.
        if (r.length > static_cast<uint64_t>(all.size()) - kTrailer - at ||
            crc_of(all.constData() + at, r.length) != r.crc) {
            *error = QStringLiteral("%1 is damaged (range %2 does not check out)").arg(file).arg(i + 1);
            return false;
        }
        at += r.length;
        out->ranges.push_back(r);
    }
    out->data = all.left(static_cast<qsizetype>(at));
    return true;
}

}  // namespace

// Returns 0 once every write has read back equal, and −1 otherwise, with the reason in *message
// when a message pointer is given. *wrote_something tells the caller whether the device may
// already be changed.
int apply_writes(platform::Device& device, const std::vector<sector_write_s>& writes,
                 uint32_t sector_bytes, const QString& backup_file, QString* message,
                 bool* wrote_something) {
    QString ignored;
    QString& msg = message ? *message : ignored;
    if (wrote_something) *wrote_something = false;
    if (writes.empty() || writes.size() > kMaxRanges) {
        msg = QStringLiteral("nothing was written: nothing to write");
        return -1;
    }
    if (backup_file.isEmpty()) {
        msg = QStringLiteral("nothing was written: no backup file was given for the sectors the repair replaces");
        return -1;
    }
    // Everything the writes will replace, read before anything is written.
    QByteArray saved;
    // The trailer is filled while the old sectors are read. Each range length therefore equals the
    // length of its write, and the ranges stay in write order.
    std::array<uint8_t, kTrailer> trailer{};
    ondisk::put_bytes(trailer, T::magic, T::kMagic);
    put(trailer, T::sector_bytes, sector_bytes);
    put(trailer, T::range_count, static_cast<uint32_t>(writes.size()));
    // The drive's current size is recorded so undo_repair can refuse a backup aimed at a drive of
    // another size.
    put(trailer, T::drive_bytes, device.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        const sector_write_s& w = writes[i];
        QByteArray old(w.bytes.size(), '\0');
        if (auto e = device.read_at(w.offset, old.data(), static_cast<size_t>(old.size()))) {
            msg = QStringLiteral("nothing was written: cannot read the sectors at byte %1 of %2 to back them up: %3")
                      .arg(w.offset)
                      .arg(device.path(), e.message);
            return -1;
        }
        const std::span<uint8_t> e = range_in(std::span<uint8_t>(trailer), i);
        put(e, T::range_offset, w.offset);
        put(e, T::range_length, static_cast<uint64_t>(old.size()));
        put(e, T::range_crc, crc_of(old.constData(), static_cast<size_t>(old.size())));
        saved += old;
    }
    put(trailer, T::crc, crc_of(trailer.data(), T::crc.offset));
    saved += QByteArray(reinterpret_cast<const char*>(trailer.data()), kTrailer);
    {
        QFile backup(backup_file);
        // NewOnly refuses an existing file, so an earlier backup is never overwritten. The message
        // names that case apart from other open errors.
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            msg = QStringLiteral("nothing was written: cannot create the backup file %1 (%2)")
                      .arg(backup_file, backup.exists() ? QStringLiteral("it exists already")
                                                        : backup.errorString());
            return -1;
        }
        // After a short write or a failed flush, the partial file is removed, so no incomplete
        // backup is left behind.
        if (backup.write(saved) != saved.size() || !backup.flush()) {
            msg = QStringLiteral("nothing was written: cannot write the backup file %1 (%2)")
                      .arg(backup_file, backup.errorString());
            backup.close();
            backup.remove();
            return -1;
        }
        backup.close();
        // The file is reopened and compared byte for byte with the data meant for it. The device
        // is written only after this check passes.
        QFile check(backup_file);
        if (!check.open(QIODevice::ReadOnly) || check.readAll() != saved) {
            msg = QStringLiteral("nothing was written: the backup file %1 does not read back as written")
                      .arg(backup_file);
            return -1;
        }
    }
    // Writes go in list order and stop at the first failure. Earlier writes stay on the device,
    // and the message points to the backup file.
    for (const sector_write_s& w : writes) {
        if (auto e = device.write_at(w.offset, w.bytes.constData(), static_cast<size_t>(w.bytes.size()))) {
            msg = QStringLiteral("writing byte %1 of %2 failed: %3; %4the old sectors are saved in %5")
                      .arg(w.offset)
                      .arg(device.path(), e.message,
                           wrote_something && *wrote_something ? QStringLiteral("part of the repair was written; ")
                                                               : QStringLiteral("nothing was written; "),
                           backup_file);
            return -1;
        }
        // This is set before the read-back, so a mismatch found below is still reported as a
        // change to the device.
        if (wrote_something) *wrote_something = true;
        QByteArray back(w.bytes.size(), '\0');
        if (auto e = device.read_at(w.offset, back.data(), static_cast<size_t>(back.size())); e || back != w.bytes) {
            msg = QStringLiteral("byte %1 of %2 does not read back as written; the old sectors are saved in %3")
                      .arg(w.offset)
                      .arg(device.path(), backup_file);
            return -1;
        }
    }
    return 0;
}

// Refuses a backup whose recorded drive size differs from the device's size; a bare sector 0 skips
// this check. Ranges are written in stored order, each taken from the file offset that follows the
// earlier ranges. If a write fails after the first range, the drive is left partly restored and
// the message says so.
int undo_repair(platform::Device& device, const QString& backup_file, QString* message) {
    parsed_s b;
    if (!parse(backup_file, &b, message)) return -1;
    if (b.drive_bytes != 0 && b.drive_bytes != device.size()) {
        *message = QStringLiteral("nothing was written: the backup was made on a drive of %1 bytes, %2 has %3")
                       .arg(b.drive_bytes)
                       .arg(device.path())
                       .arg(device.size());
        return -1;
    }
    uint64_t at = 0;
    for (size_t i = 0; i < b.ranges.size(); ++i) {
        const range_s& r = b.ranges[i];
        if (auto e = device.write_at(r.offset, b.data.constData() + at, r.length)) {
            *message = QStringLiteral("writing byte %1 of %2 failed: %3%4")
                           .arg(r.offset)
                           .arg(device.path(), e.message,
                                i == 0 ? QStringLiteral("; nothing was written")
                                       : QStringLiteral("; the undo is incomplete"));
            return -1;
        }
        at += r.length;
    }
    *message = QStringLiteral("wrote back %1 range(s) from %2 to %3")
                   .arg(b.ranges.size())
                   .arg(backup_file, device.path());
    return 0;
}

// Builds one dd line per range. skip is where the range starts in the backup file and seek is its
// drive offset, both counted in 512-byte blocks. For ranges of 512 bytes at 0 and 1024 bytes at
// 1048576, the second line has skip=1 seek=2048 count=2. conv=notrunc keeps dd from truncating the
// target.
QStringList undo_commands(const QString& backup_file, const QString& target, QString* error) {
    parsed_s b;
    QStringList out;
    if (!parse(backup_file, &b, error)) return out;
    uint64_t at = 0;
    for (const range_s& r : b.ranges) {
        // 512-byte blocks fit every range: all are whole sectors.
        out << QStringLiteral("dd if=%1 of=%2 bs=512 skip=%3 seek=%4 count=%5 conv=notrunc")
                   .arg(backup_file, target)
                   .arg(at / 512)
                   .arg(r.offset / 512)
                   .arg(r.length / 512);
        at += r.length;
    }
    return out;
}

}  // namespace partition
