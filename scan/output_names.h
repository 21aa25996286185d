#pragma once
// Names read from a disk become file names in a folder the user chose. They are
// untrusted: no separators, no "." or "..", nothing the destination cannot hold, and no
// recovered file may overwrite another.

#include <QSet>
#include <QString>

namespace scan {

// A name that is safe as one path component on Linux and Windows. Never empty, "."
// or ".."; separators, control characters and  < > : " | ? * become '_'; trailing dots
// and blanks are dropped; the result is at most 255 UTF-8 bytes.
QString safe_file_name(const QString& name);

// Hands out distinct file names within one recovery into one folder: the second "a.txt"
// becomes "a (2).txt", and a name that already exists in the folder is skipped too.
class output_namer {
public:
    explicit output_namer(QString folder);
    // The full path to write the item called `name` to.
    QString path_for(const QString& name);

private:
    QString folder_;
    QSet<QString> used_;  // lower-cased, since the destination may fold case
};

}  // namespace scan
