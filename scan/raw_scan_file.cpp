/*
 * Reads and writes the RAW scan file: a zero-filled header holding the device path in the local
 * 8-bit encoding, then the hits as fixed-size records, then, only when there is something to
 * store, a trailer of tagged sections (device identity, hit flags, pieces) followed by the
 * trailer's length and an 8-byte magic. save_scan_file builds the whole file in memory and writes
 * it only after check_scan_file_target allows the path; load_scan_file maps or reads the file and
 * parse_scan_file checks each length before using it. raw_recovery_c's write_scan_file and
 * read_scan_file wrap these and move results out of and into the object.
 */
#include "scan/raw_scan_file.h"

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "ondisk/bytes.h"
#include "platform/output_file.h"

#include "scan/raw_recovery.h"

namespace scan {

namespace {

// Least significant byte first, keeping only the low `bytes` bytes: 0x0102 with 4 gives 02 01 00
// 00.
void put_le(QByteArray& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char(uint8_t(v >> (8 * i))));
}

// Section 3, the pieces of rebuilt and partial hits: u64 record count, then per record
// u64 hit index, u32 piece count, u32 flags (bit 0: partial), and per piece u64 device
// offset and u64 length, in file order.
QByteArray encode_pieces(const raw_splits& splits) {
    QByteArray out;
    put_le(out, splits.size(), 8);
    for (const auto& [index, split] : splits) {
        put_le(out, index, 8);
        put_le(out, split.pieces.size(), 4);
        put_le(out, split.partial ? 1 : 0, 4);
        for (const carve::piece_s& p : split.pieces) {
            put_le(out, p.offset, 8);
            put_le(out, p.length, 8);
        }
    }
    return out;
}

// `at` never passes `n`, so `n - at` cannot wrap. Example: n of 56 holds the 8-byte count 1, one
// 16-byte record head and two 16-byte pieces. A repeated hit index replaces the earlier record,
// and flag bits other than bit 0 are ignored.
bool decode_pieces(const uint8_t* p, uint64_t n, uint64_t hits, raw_splits* out, QString* error) {
    auto bad = [error](const QString& why) {
        *error = QStringLiteral("the scan file's list of pieces is damaged (%1)").arg(why);
        return false;
    };
    if (n < 8) return bad(QStringLiteral("no count"));
    const uint64_t records = ondisk::unchecked::le64(p);
    uint64_t at = 8;
    // At most one record per hit can be meaningful, so a larger count is damage, caught before any
    // record is read.
    if (records > hits) return bad(QStringLiteral("more records than hits"));
    for (uint64_t r = 0; r < records; ++r) {
        if (n - at < 16) return bad(QStringLiteral("record %1 is cut short").arg(r));
        const uint64_t index = ondisk::unchecked::le64(p + at);
        const uint32_t count = ondisk::unchecked::le32(p + at + 8);
        const uint32_t flags = ondisk::unchecked::le32(p + at + 12);
        at += 16;
        if (index >= hits) return bad(QStringLiteral("hit %1 does not exist").arg(index));
        // Compared as a division so a huge count cannot overflow count × 16.
        if (count == 0 || count > kScanFileMaxPieces || (n - at) / 16 < count)
            return bad(QStringLiteral("hit %1 has %2 pieces").arg(index).arg(count));
        raw_split_s split;
        split.partial = flags & 1;
        for (uint32_t i = 0; i < count; ++i, at += 16) split.pieces.push_back({ondisk::unchecked::le64(p + at), ondisk::unchecked::le64(p + at + 8)});
        (*out)[index] = std::move(split);
    }
    return true;
}

}  // namespace

// Fixed layout: size, printed_bytes, a digest cut or zero-padded to kFingerprintDigestBytes, then
// a 32-bit serial length and the serial's UTF-8 bytes, capped at kIdentityMaxSerial.
QByteArray encode_identity(const platform::device_identity_s& identity) {
    QByteArray out;
    put_le(out, identity.size, 8);
    put_le(out, identity.printed_bytes, 8);
    QByteArray digest = identity.fingerprint.left(platform::kFingerprintDigestBytes);
    digest.resize(platform::kFingerprintDigestBytes, '\0');
    out.append(digest);
    const QByteArray serial = identity.serial.toUtf8().left(kIdentityMaxSerial);
    put_le(out, uint64_t(serial.size()), 4);
    out.append(serial);
    return out;
}

// The fixed part is checked to fit before any field is read, then the serial length against what
// follows; printed_bytes above size is treated as damage.
bool decode_identity(const uint8_t* data, size_t size, platform::device_identity_s* out) {
    const ondisk::bytes_view in(data, size);
    if (!ondisk::fits(size, 0, kIdentitySerial)) return false;
    const uint32_t serial_length = ondisk::le32(in, kIdentitySerialLength);
    if (serial_length > kIdentityMaxSerial || !ondisk::fits(size, kIdentitySerial, serial_length)) return false;
    platform::device_identity_s id;
    id.size = ondisk::le64(in, kIdentitySize);
    id.printed_bytes = ondisk::le64(in, kIdentityPrinted);
    if (id.printed_bytes > id.size) return false;
    id.fingerprint = QByteArray(reinterpret_cast<const char*>(data + kIdentityDigest),
                                qsizetype(platform::kFingerprintDigestBytes));
    id.serial = QString::fromUtf8(reinterpret_cast<const char*>(data + kIdentitySerial), qsizetype(serial_length));
    *out = std::move(id);
    return true;
}

// A file counts as having a trailer only when its last 8 bytes are the magic; the trailer length
// sits just before them and is bounded so that the hits' end stays at or above the header.
bool parse_scan_file(const uint8_t* data, size_t size, scan_file_s* out, QString* error) {
    // With the trailer's magic at the end, the hits end where the trailer begins.
    size_t records_end = size;
    size_t trailer = 0;
    if (size >= kScanFileHeaderBytes + kScanFileFooterBytes &&
        std::memcmp(data + size - 8, kScanFileMagic, 8) == 0) {
        const uint64_t length = ondisk::unchecked::le64(data + size - kScanFileFooterBytes);
        // Compared against what is left after header and footer, so records_end cannot fall inside
        // the header or wrap below zero.
        if (length > size - kScanFileHeaderBytes - kScanFileFooterBytes) {
            *error = QStringLiteral("not a scan file: its trailer claims %1 bytes").arg(length);
            return false;
        }
        trailer = size_t(length);
        records_end = size - kScanFileFooterBytes - trailer;
    }
    // From here `size` covers only header and hits, so trailer bytes are never read as hits.
    size = records_end;
    if (size < kScanFileHeaderBytes + kRawHitBytes) {
        *error = QStringLiteral("not a scan file: too short to hold a hit (%1 bytes)").arg(size);
        return false;
    }
    if ((size - kScanFileHeaderBytes) % kRawHitBytes != 0) {
        *error = QStringLiteral("not a scan file: %1 bytes is not a whole number of hits").arg(size);
        return false;
    }
    // With H header bytes and R bytes per hit, a records part of H + 3R holds 3 hits.
    const uint64_t count = (size - kScanFileHeaderBytes) / kRawHitBytes;
    // The path runs to the header's first NUL; none at all means no terminator, and a NUL at
    // offset 0 means an empty path.
    const void* zero = std::memchr(data, 0, kScanFileHeaderBytes);
    const size_t path_length = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : kScanFileHeaderBytes;
    if (!zero || path_length == 0) {
        *error = zero ? QStringLiteral("the scan file names no device")
                      : QStringLiteral("the scan file's device path is not terminated");
        return false;
    }
    // Bytes from 0x80 up pass, so a path in a non-ASCII local encoding survives; below 0x20 and
    // 0x7F fail.
    for (size_t i = 0; i < path_length; ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            *error = QStringLiteral("the scan file's device path holds control characters");
            return false;
        }
    }
    scan_file_s result;
    // Written in the local 8-bit encoding, so read back the same way: an image path with
    // non-ASCII letters must name the same file again.
    result.device_path = QString::fromLocal8Bit(reinterpret_cast<const char*>(data), qsizetype(path_length));
    result.hits.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        raw_hit_from_bytes(data + kScanFileHeaderBytes + i * kRawHitBytes, &result.hits[i]);
    // Sections; unknown tags are passed over.
    const uint8_t* sec = data + records_end;
    for (uint64_t at = 0; at < trailer;) {
        if (trailer - at < kScanSectionHeadBytes) {
            *error = QStringLiteral("the scan file's trailer is cut short");
            return false;
        }
        const uint32_t tag = ondisk::unchecked::le32(sec + at);
        const uint64_t length = ondisk::unchecked::le64(sec + at + 8);
        at += kScanSectionHeadBytes;
        // Compared with what is left rather than computing at + length, which could wrap.
        if (length > trailer - at) {
            *error = QStringLiteral("section %1 of the scan file runs past its end").arg(tag);
            return false;
        }
        // Tags may repeat: pieces merge by hit index, while a later identity or flag section
        // replaces the earlier one.
        if (tag == kSectionPieces && !decode_pieces(sec + at, length, count, &result.splits, error)) return false;
        if (tag == kSectionDeviceIdentity && !decode_identity(sec + at, size_t(length), &result.identity)) {
            *error = QStringLiteral("the scan file's device identity is damaged");
            return false;
        }
        if (tag == kSectionHitFlags) {
            // Flags for another number of hits belong to some other list.
            if (length != count) {
                *error = QStringLiteral("the scan file holds %1 hit flags for %2 hits").arg(length).arg(count);
                return false;
            }
            // One flag byte per hit, in hit order, the same shape hit_flags() holds.
            result.hit_flags.assign(sec + at, sec + at + length);
        }
        at += length;
    }
    *out = std::move(result);
    return true;
}

bool load_scan_file(const QString& path, scan_file_s* out, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Mapped rather than read: a scan file is as large as its hit list, with no limit
    // beyond what memory holds (saving has none either).
    const qint64 size = file.size();
    QByteArray copy;
    // Mapped memory stays valid only while `file` is open, so the parse below must finish in this
    // scope.
    const uint8_t* data = size > 0 ? file.map(0, size) : nullptr;
    // Also taken for an empty file: readAll gives zero bytes, which matches size 0, and the parse
    // then rejects it as too short.
    if (!data) {
        copy = file.readAll();
        if (copy.size() != size) {
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
        data = reinterpret_cast<const uint8_t*>(copy.constData());
    }
    if (!parse_scan_file(data, size_t(size), out, error)) {
        *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    return true;
}

bool save_scan_file(const QString& path, const QString& device_path,
                    const std::vector<raw_hit_s>& hits, QString* error, const raw_splits& splits,
                    const std::vector<uint8_t>& hit_flags, const platform::device_identity_s& identity,
                    bool replace) {
    if (hits.empty()) {
        *error = QStringLiteral("there are no hits to save");
        return false;
    }
    const QByteArray encoded = device_path.toLocal8Bit();
    // The path must be shorter than the header so at least one zero byte follows it, which
    // parse_scan_file requires as the terminator.
    if (encoded.isEmpty() || size_t(encoded.size()) >= kScanFileHeaderBytes) {
        *error = encoded.isEmpty()
                     ? QStringLiteral("the scan has no device path to save")
                     : QStringLiteral("the device path is %1 bytes long; a scan file holds at most %2")
                           .arg(encoded.size())
                           .arg(kScanFileHeaderBytes - 1);
        return false;
    }
    switch (check_scan_file_target(path, device_path, error)) {
        case save_target::refused:
            return false;
        case save_target::exists:
            // Without `replace`, the "already exists" message set by the check is what the caller
            // sees.
            if (!replace) return false;
            break;
        case save_target::ok:
            break;
    }
    // Zero-filled, which both pads the header and terminates the path.
    QByteArray bytes(qsizetype(kScanFileHeaderBytes + hits.size() * kRawHitBytes), '\0');
    std::memcpy(bytes.data(), encoded.constData(), size_t(encoded.size()));
    auto* records = reinterpret_cast<uint8_t*>(bytes.data()) + kScanFileHeaderBytes;
    for (size_t i = 0; i < hits.size(); ++i) raw_hit_to_bytes(hits[i], records + i * kRawHitBytes);
    // The trailer only when there is something to put in it: plain scans stay readable
    // by readers that know no trailer.
    std::vector<std::pair<uint32_t, QByteArray>> sections;
    if (identity.known()) sections.push_back({kSectionDeviceIdentity, encode_identity(identity)});
    // Flags go in only when there is one per hit and at least one is set.
    if (hit_flags.size() == hits.size() && std::any_of(hit_flags.begin(), hit_flags.end(), [](uint8_t f) { return f != 0; }))
        sections.push_back({kSectionHitFlags, QByteArray(reinterpret_cast<const char*>(hit_flags.data()), qsizetype(hit_flags.size()))});
    if (!splits.empty()) sections.push_back({kSectionPieces, encode_pieces(splits)});
    if (!sections.empty()) {
        QByteArray trailer;
        for (const auto& [tag, payload] : sections) {
            // Section head: tag, four zero bytes, then the payload length at offset 8, as
            // parse_scan_file reads it.
            put_le(trailer, tag, 4);
            put_le(trailer, 0, 4);
            put_le(trailer, uint64_t(payload.size()), 8);
            trailer += payload;
        }
        bytes += trailer;
        // The trailer length then the magic form the footer parse_scan_file looks for at the
        // file's end.
        put_le(bytes, uint64_t(trailer.size()), 8);
        bytes.append(kScanFileMagic, 8);
    }
    // Nothing to replace: written as a new file, the same way as without `replace`.
    if (!replace || platform::entry_kind_of(path) == platform::entry_kind::none) {
        platform::OutputFile out;
        platform::io_error e = out.create(path);
        if (!e) e = out.write(bytes.constData(), size_t(bytes.size()));
        if (!e) e = out.commit();
        if (e) *error = e.message;
        return !e;
    }
    // Replacing what the user chose to replace: the old file stays until the new one is
    // whole.
    QSaveFile file(path);
    // QSaveFile writes elsewhere and renames on commit, so a failure leaves the old file intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString with_scan_file_suffix(const QString& path) {
    // "scan" becomes "scan.sav"; "A.SAV" and an empty path stay as they are.
    if (path.isEmpty() || path.endsWith(QLatin1String(".sav"), Qt::CaseInsensitive)) return path;
    return path + QStringLiteral(".sav");
}

// Checks in order: a device (directly or through a link), a folder, the scanned source itself,
// then any existing entry; the first match decides.
save_target check_scan_file_target(const QString& path, const QString& source, QString* why) {
    using platform::entry_kind;
    const entry_kind kind = platform::entry_kind_of(path);
    // What a link leads to is what would be written.
    const entry_kind target =
        kind == entry_kind::symlink ? platform::entry_kind_of(QFileInfo(path).canonicalFilePath()) : kind;
    if (kind == entry_kind::device || (kind == entry_kind::symlink && target == entry_kind::device)) {
        *why = QStringLiteral("%1 is a device; a scan file is never written to a device").arg(path);
        return save_target::refused;
    }
    if (target == entry_kind::directory) {
        *why = QStringLiteral("%1 is a folder").arg(path);
        return save_target::refused;
    }
    QString image = source;
    static const QRegularExpression image_volume(QStringLiteral("@\\d{1,3}$"));
    // Only when the source is not itself a file, a trailing "@" with one to three digits is
    // removed: "disk.img@2" becomes "disk.img".
    if (!QFileInfo::exists(image)) image.remove(image_volume);
    // Asked only for an existing path; same_file compares the entries themselves, not their names.
    if (kind != entry_kind::none && !image.isEmpty() && platform::same_file(path, image)) {
        *why = QStringLiteral("%1 is the scanned volume itself").arg(path);
        return save_target::refused;
    }
    if (kind != entry_kind::none) {
        *why = QStringLiteral("%1 already exists").arg(path);
        return save_target::exists;
    }
    return save_target::ok;
}

save_target scan_file_target(const QString& chosen, const QString& source, QString* path, QString* why) {
    *path = with_scan_file_suffix(chosen);
    // When the suffix was added, an existing chosen name is still checked: choosing a device such
    // as "/dev/sdb" is refused even though "/dev/sdb.sav" would be free.
    if (*path != chosen && platform::entry_kind_of(chosen) != platform::entry_kind::none &&
        check_scan_file_target(chosen, source, why) == save_target::refused)
        return save_target::refused;
    // The first check may have left a message that does not apply to the suffixed path.
    why->clear();
    return check_scan_file_target(*path, source, why);
}

// First volume whose name, less one trailing separator, equals device_path exactly (case counts);
// -1 for an empty path or no match.
int find_scanned_volume(const QString& device_path, const std::vector<volume_item_s>& volumes) {
    if (device_path.isEmpty()) return -1;
    for (size_t i = 0; i < volumes.size(); ++i) {
        QString name = volumes[i].volume_name;
        if (name.endsWith(u'\\') || name.endsWith(u'/')) name.chop(1);
        if (name == device_path) return int(i);
    }
    return -1;
}

}  // namespace scan

int raw_recovery_c::write_scan_file(const char* path, QString* error, bool replace) {
    QString why;
    if (!path || !scan::save_scan_file(QString::fromLocal8Bit(path), device_path_, hits_, &why, splits_,
                                       hit_flags_, identity_, replace)) {
        // A null path gets its own message, since save_scan_file never ran.
        if (error) *error = path ? why : QStringLiteral("no file name");
        return -1;
    }
    return 0;
}

QString raw_recovery_c::read_scan_file(const char* path, QString* error) {
    scan::scan_file_s file;
    QString why;
    // The file loads into a local, so on failure the object's results stay as they were.
    if (!path || !scan::load_scan_file(QString::fromLocal8Bit(path), &file, &why)) {
        if (error) *error = path ? why : QStringLiteral("no file name");
        return QString();
    }
    hits_ = std::move(file.hits);
    splits_ = std::move(file.splits);
    hit_flags_ = std::move(file.hit_flags);
    // Files without a flag section give no flags; pad with zeros so there is one byte per hit.
    hit_flags_.resize(hits_.size(), 0);
    groups_.clear();
    // Groups rebuilt from the stored 8-byte type, cut at its first zero byte.
    for (const raw_hit_s& hit : hits_) {
        const auto* end = std::find(hit.type, hit.type + 8, '\0');
        groups_[std::string(hit.type, end)].push_back(hit.index);
    }
    hit_count_ = int64_t(hits_.size());
    // Files from before the identity was stored have none: nothing to compare then.
    identity_ = file.identity;
    // The hits belong to whichever volume the caller finds under this path.
    device_path_.clear();
    return file.device_path;
}
