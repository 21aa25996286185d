#pragma once
// Digital Forensics XML (DFXML) reports: one <fileobject> per found file with its path,
// size, times, the byte runs it occupies on the scanned device and, when its bytes were
// read, their SHA-256. Forensic tools read these reports (photorec writes the same kind
// of report.xml); the layout follows the DFXML schema, version 1.1.

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cli {

// A piece of a file: `length` bytes at `fs_offset` from the start of the scanned volume
// hold the file's bytes from `file_offset` on.
struct byte_run {
    uint64_t file_offset = 0;
    uint64_t fs_offset = 0;
    uint64_t length = 0;
};

struct report_file {
    QString path;  // inside the volume, "/" separated; for carved files their output name
    QString id;  // the scanner's id of the file
    uint64_t size = 0;
    bool deleted = true;
    std::optional<int64_t> modified;  // seconds since 1970, UTC
    std::optional<int64_t> created;
    std::vector<byte_run> runs;
    QByteArray sha256;  // 32 bytes, or empty when the file's bytes were not read
};

struct report_source {
    QString image;  // the device or image that was scanned
    uint64_t volume_offset = 0;  // where the scanned volume starts in it: img_offset - fs_offset
    QString method;  // "fat", "ntfs" or "raw"
    QStringList command_line;
};

// The whole document; `files` in the order they should be listed.
QByteArray dfxml_document(const report_source& source, const std::vector<report_file>& files);

// Writes the document to `path` (replacing nothing: an existing file is refused).
// Empty string on success, else why it could not be written.
QString write_dfxml(const QString& path, const report_source& source,
                    const std::vector<report_file>& files);

}  // namespace cli
