#pragma once
// Helpers shared by the NTFS tests: images changed through the real NTFS driver (the
// libntfs-3g fixture tool), deterministic file contents, and a scan through the library.

#include <cstdint>
#include <map>
#include <memory>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include "fixtures/images.h"
#include "ntfs/format.h"
#include "ntfs/ntfs_scan.h"
#include "platform/device.h"
#include "scan/records.h"

namespace ntfs_test {

inline QString fixture_tool() {
    return QStringLiteral(KF_NTFS_FIXTURE_TOOL);
}

// Bytes that differ at every position and between keys, so a misplaced cluster shows.
inline QByteArray pattern(qsizetype size, uint32_t key) {
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = key * 2654435761u + 12345u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

// Text that compresses well, for LZNT1.
inline QByteArray text_lines(int lines) {
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += "line " + QByteArray::number(i) + " of the compressed file\n";
    return out;
}

inline bool write_host_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray read_host_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the fixture tool on `image`; each command is its tab-separated fields.
inline bool apply(const QString& image, const QList<QStringList>& commands) {
    QByteArray script;
    for (const auto& c : commands) script += c.join(u'\t').toUtf8() + '\n';
    return fixtures::run(fixture_tool(), {image}, script).has_value();
}

// One scan through the library's C interface, over an image file.
class library_scan {
public:
    ~library_scan() { ntfs_scan_cleanup(context_); }
    int start(const QString& image) {
        platform::io_error error;
        auto device = platform::open_device(image, platform::open_mode::read_only, &error);
        if (!device) return -100;
        return ntfs::scan_startup_on_device(std::move(device), context_);
    }
    int start(std::unique_ptr<platform::Device> device) {
        return ntfs::scan_startup_on_device(std::move(device), context_);
    }
    // Every record the library reports, by id (a later duplicate replaces).
    std::map<int64_t, ntfs_entry_s> all() {
        std::map<int64_t, ntfs_entry_s> out;
        uint8_t record[kNtfsScanRecordBytes];
        while (ntfs_scan_next(context_, record)) {
            ntfs_entry_s e;
            ntfs_entry_from_bytes(record, &e);
            out[e.record_id] = e;
        }
        return out;
    }
    // Recovery creates its file new; the tests reuse a few names, so the last one goes first.
    int recover(int64_t id, const QString& path) {
        int detail = 0;
        QFile::remove(path);
        return ntfs_scan_recover(context_, id, QFile::encodeName(path).constData(), &detail);
    }
    uint8_t* context() { return context_; }

private:
    alignas(8) uint8_t context_[kNtfsContextBytes] = {};
};

// The entry called `name` (first match), or null.
inline const ntfs_entry_s* by_name(const std::map<int64_t, ntfs_entry_s>& entries,
                                   const QString& name) {
    for (const auto& [id, e] : entries)
        if (name_to_qstring(e.name) == name) return &e;
    return nullptr;
}

// Edits one MFT record of an image in place, as damage on disk would: `edit` gets the
// record with fixups applied and parsed, and changes bytes of `raw`, the record as stored.
// Only for small images whose MFT is one run.
template <class Edit>
bool edit_record(const QString& image, uint64_t id, Edit edit) {
    QFile f(image);
    if (!f.open(QIODevice::ReadWrite)) return false;
    const QByteArray sector = f.read(512);
    auto boot = ntfs::parse_boot_sector(
        {reinterpret_cast<const uint8_t*>(sector.constData()), static_cast<size_t>(sector.size())});
    if (!boot) return false;
    const qint64 at =
        boot->mft_lcn * boot->cluster_size + static_cast<qint64>(id * boot->record_size);
    if (!f.seek(at)) return false;
    QByteArray raw = f.read(boot->record_size);
    std::vector<uint8_t> plain(raw.begin(), raw.end());
    if (ntfs::apply_fixups(plain) != ntfs::record_status::ok) return false;
    ntfs::record_s record;
    if (!ntfs::parse_record(plain, &record)) return false;
    std::vector<uint8_t> bytes(raw.begin(), raw.end());
    if (!edit(plain, record, bytes)) return false;
    return f.seek(at) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), raw.size()) == raw.size();
}

inline void put_le(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline const ntfs::attribute_s* attribute(const ntfs::record_s& r, uint32_t type) {
    for (const auto& a : r.attributes)
        if (a.type == type) return &a;
    return nullptr;
}

}  // namespace ntfs_test
