#pragma once
// Names read from a disk become file names in a folder the user chose. They are
// untrusted: no separators, no "." or "..", nothing the destination cannot hold, and no
// recovered file may overwrite another.

#include <cstdint>
#include <vector>

#include <QSet>
#include <QString>

namespace scan {

// A name that is safe as one path component on Linux and Windows. Never empty, "."
// or ".."; separators, control characters and  < > : " | ? * become '_'; trailing dots
// and blanks are dropped; the result is at most 255 UTF-8 bytes.
QString safe_file_name(const QString& name);

// Hands out distinct file names within one recovery into one folder: the second "a.txt"
// becomes "a (2).txt", and a name that already exists in the folder is skipped too
// (whatever has it: a file, a folder, a symbolic link that leads nowhere).
class output_namer {
public:
    explicit output_namer(QString folder);
    // The full path to write the item called `name` to.
    QString path_for(const QString& name);

private:
    QString folder_;
    QSet<QString> used_;  // lower-cased, since the destination may fold case
};

// One file about to be recovered, for the checks before copying.
struct planned_file {
    QString name;  // as shown to the user
    uint64_t size = 0;
};

// Empty when `folder` (which exists) has room for all `files` and can hold each of them;
// otherwise one line that names what cannot fit: files above the file system's size
// limit (4 GiB on FAT), or the total against the free space.
QString room_problem(const QString& folder, const std::vector<planned_file>& files);

}  // namespace scan
