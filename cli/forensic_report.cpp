/*
 * Turns scan results into report_file records for the DFXML report and the JSON byte runs.
 * raw_report_files covers carved hits and found_report_files the listed files of a FAT or NTFS
 * scan. Both store byte runs relative to the scanned volume. When hashing, both extract each file
 * once into a private temporary folder through hash_of_extract. write_found_report joins
 * found_report_files to write_dfxml for --report, and runs_json renders the same runs as JSON with
 * volume_offset added back for img_offset.
 */
#include "cli/forensic_report.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/found_report.h"
#include "cli/raw_report.h"
#include "scan/raw_recovery.h"
#include "devices/volume_list.h"
#include "scan/recovery_base.h"

namespace cli {

namespace {

// The SHA-256 of what `extract` writes for `id`: the file goes to a private temporary
// folder, is hashed and removed. Empty when extraction fails.
template <typename Scanner>
QByteArray hash_of_extract(Scanner& scanner, int64_t id, const QTemporaryDir& scratch) {
    // One fixed name is reused for every file, so the scratch folder holds at most one extracted
    // file at a time.
    const QString path = scratch.filePath(QStringLiteral("extract"));
    // Removed first so that a file left by an earlier call is never hashed when extract fails
    // without writing.
    QFile::remove(path);
    QByteArray digest;
    if (scanner.extract(id, path) == 0) {
        QFile file(path);
        QCryptographicHash sha(QCryptographicHash::Sha256);
        // The digest is kept only if the file opened and was read through; otherwise it stays
        // empty, and callers treat empty as failure.
        if (file.open(QIODevice::ReadOnly) && sha.addData(&file)) digest = sha.result();
    }
    // Removed whether or not hashing worked, so no copy of the extracted data stays in the scratch
    // folder.
    QFile::remove(path);
    return digest;
}

}  // namespace

std::vector<report_file> raw_report_files(raw_recovery_c& scanner, bool hash, QString* error) {
    std::vector<report_file> files;
    QTemporaryDir scratch;
    // Without a scratch folder, hashing is turned off for all files and the reason is recorded;
    // the files are still listed.
    if (hash && !scratch.isValid()) {
        if (error) *error = QStringLiteral("no temporary folder to hash the files in");
        hash = false;
    }
    const auto& hits = scanner.hits();
    files.reserve(hits.size());
    // i is both the id written to the report and the id passed to extract, so ids follow hit order
    // from 0.
    for (size_t i = 0; i < hits.size(); ++i) {
        const raw_hit_s& hit = hits[i];
        report_file file;
        file.path = raw_row_name(scanner, i);
        file.id = QString::number(i);
        file.size = hit.size;
        // A rebuilt file is listed piece by piece: pieces of 4096 bytes at 8192 and 2048 bytes at
        // 20480 give runs {0, 8192, 4096} and {4096, 20480, 2048}.
        if (const scan::raw_split_s* split = scanner.split_of(hit.index)) {
            uint64_t at = 0;
            for (const carve::piece_s& piece : split->pieces) {
                file.runs.push_back({at, piece.offset, piece.length});
                at += piece.length;
            }
        } else {
            // A contiguous hit is one run covering its whole size from its start offset.
            file.runs.push_back({0, hit.offset, hit.size});
        }
        if (hash) {
            file.sha256 = hash_of_extract(scanner, static_cast<int64_t>(i), scratch);
            // Only the first failure is kept in error; later files that fail are still listed,
            // without a digest.
            if (file.sha256.isEmpty() && error && error->isEmpty())
                *error = QStringLiteral("%1 could not be read to hash it").arg(file.path);
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<report_file> found_report_files(const scan_report& report, recovery_base_c& scanner,
                                            uint64_t volume_offset, bool hash, QString* error) {
    std::vector<report_file> files;
    QTemporaryDir scratch;
    if (hash && !scratch.isValid()) {
        if (error) *error = QStringLiteral("no temporary folder to hash the files in");
        hash = false;
    }
    for (const listed_item& listed : listed_items(report)) {
        const found_item& item = *listed.item;
        // Folders are used to build paths but have no bytes to report.
        if (item.directory) continue;
        report_file file;
        file.path = listed.path;
        file.id = QString::number(item.id);
        file.size = item.size;
        file.deleted = item.deleted;
        // Zero or negative dates mean unknown and leave the optional unset, so no mtime or crtime
        // is written.
        if (item.date1 > 0) file.modified = item.date1;
        if (item.date2 > 0) file.created = item.date2;
        uint64_t file_offset = 0;
        // Extents are positions on the drive; subtracting volume_offset makes them
        // volume-relative, e.g. 1064960 with the volume at 1048576 gives fs_offset 16384.
        for (const auto& extent : scanner.extents(item.id)) {
            // A piece before the volume's start would be a misread map: report no runs.
            if (extent.offset < volume_offset) {
                // Runs already gathered are dropped too, so the file gets none rather than only
                // some of them.
                file.runs.clear();
                break;
            }
            file.runs.push_back({file_offset, extent.offset - volume_offset, extent.length});
            file_offset += extent.length;
        }
        if (hash) {
            file.sha256 = hash_of_extract(scanner, item.id, scratch);
            if (file.sha256.isEmpty() && error && error->isEmpty())
                *error = QStringLiteral("%1 could not be read to hash it").arg(file.path);
        }
        files.push_back(std::move(file));
    }
    return files;
}

int write_found_report(const scan_report& report, recovery_base_c& scanner,
                       const scan_options& options, const volume_item_s& volume) {
    if (options.report_file.isEmpty()) return kExitOk;
    QString error;
    // Recovery also turns on hashing, so a report made with --recover carries digests of what
    // extraction writes.
    const bool hash = options.hash || !options.recover_dir.isEmpty();
    const std::vector<report_file> files = found_report_files(report, scanner, volume_offset(volume), hash, &error);
    // Any hashing problem ends here, before the report file is created.
    if (!error.isEmpty()) return fail(error);
    // The image name falls back to the target the user gave when the volume has no device name.
    const report_source source{volume.device_name.isEmpty() ? options.target : volume.device_name,
                               volume_offset(volume), report.method, options.command_line};
    const QString why = write_dfxml(options.report_file, source, files);
    if (!why.isEmpty()) return fail(QStringLiteral("report not written: %1").arg(why));
    return kExitOk;
}

// Start sector times 512 bytes: sector 2048 gives 1048576.
uint64_t volume_offset(const volume_item_s& volume) { return volume_start_sector(volume) * 512; }

// img_offset is computed as in the DFXML output, volume_offset plus fs_offset; values are cast to
// qint64 because JSON numbers here have no unsigned type.
QJsonArray runs_json(const report_file& file, uint64_t volume_offset) {
    QJsonArray runs;
    for (const byte_run& run : file.runs)
        runs.append(QJsonObject{
            {QStringLiteral("file_offset"), static_cast<qint64>(run.file_offset)},
            {QStringLiteral("fs_offset"), static_cast<qint64>(run.fs_offset)},
            {QStringLiteral("img_offset"), static_cast<qint64>(volume_offset + run.fs_offset)},
            {QStringLiteral("len"), static_cast<qint64>(run.length)},
        });
    return runs;
}

}  // namespace cli
