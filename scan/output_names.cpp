/*
 * Makes output names for recovered files. safe_file_name turns a name from the volume into one
 * that can be created on common file systems. output_namer picks a free path in its folder by
 * adding " (2)", " (3)" and so on, and remembers what it handed out. room_problem checks planned
 * sizes against the destination before anything is copied. Using one output_namer for a whole
 * batch keeps two files with the same name apart even before either exists.
 */
#include "scan/output_names.h"

#include <QDir>

#include "platform/destination.h"
#include "platform/output_file.h"

namespace scan {

QString safe_file_name(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == u'/' || u == u'\\' || u == u'<' || u == u'>' ||
            u == u':' || u == u'"' || u == u'|' || u == u'?' || u == u'*')
            out += u'_';
        else
            out += c;
    }
    while (!out.isEmpty() && (out.endsWith(u'.') || out.endsWith(u' '))) out.chop(1);
    // Names Windows reserves for devices would open a device instead of a file.
    static const QStringList reserved = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                         QStringLiteral("AUX"), QStringLiteral("NUL")};
    // The stem is the text before the first dot, so "con.txt" and "Nul.tar.gz" gain a leading "_",
    // as do "COM" or "LPT" plus one digit, e.g. "lpt1.log".
    const QString stem = out.section(u'.', 0, 0).toUpper();
    if (reserved.contains(stem) ||
        (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
         stem[3].isDigit()))
        out.prepend(u'_');
    // A name made only of dots and spaces ends up empty here.
    if (out.isEmpty()) out = QStringLiteral("unnamed");
    while (out.toUtf8().size() > 255) {
        // Shorten the stem and keep the extension when there is one.
        const int dot = static_cast<int>(out.lastIndexOf(u'.'));
        // size - dot counts the dot, so an extension of up to 15 characters survives while the
        // character before the dot is removed; otherwise the end is cut.
        if (dot > 0 && out.size() - dot <= 16)
            out.remove(dot - 1, 1);
        else
            out.chop(1);
    }
    return out;
}

output_namer::output_namer(QString folder) : folder_(std::move(folder)) {}

QString output_namer::path_for(const QString& name) {
    const QString safe = safe_file_name(name);
    QString stem = safe, ext;
    // dot > 0 keeps a name such as ".bashrc" whole as the stem, giving ".bashrc (2)".
    const qsizetype dot = safe.lastIndexOf(u'.');
    if (dot > 0) {
        stem = safe.left(dot);
        ext = safe.mid(dot);
    }
    QDir dir(folder_);
    // "a.txt" is tried first, then "a (2).txt", then "a (3).txt", until one is neither handed out
    // nor on disk.
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? safe : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        // Compared in lower case, so names differing only in case count as taken.
        if (used_.contains(candidate.toLower())) continue;
        // Anything with the name counts, a dangling symbolic link included: the file is
        // created new and never written through a link.
        if (platform::entry_kind_of(dir.filePath(candidate)) != platform::entry_kind::none) continue;
        // Recorded before return so a later call in the same batch skips it, even though nothing
        // is created yet.
        used_.insert(candidate.toLower());
        return dir.filePath(candidate);
    }
}

namespace {
QString size_text(uint64_t bytes) {
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // Divides by 1024 up to TB with one decimal: 1536 gives "1.5 KB", while 1023 stays "1023
    // bytes".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 bytes").arg(bytes)
                     : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}
}  // namespace

QString room_problem(const QString& folder, const std::vector<planned_file>& files) {
    platform::destination_s room;
    if (platform::inspect_destination(folder, &room)) return QString();  // nothing known to check
    QStringList too_large;
    uint64_t total = 0;
    for (const auto& f : files) {
        total += f.size;
        // A max_file_bytes of 0 means no per-file limit is checked.
        if (room.max_file_bytes && f.size > room.max_file_bytes)
            too_large << QStringLiteral("%1 (%2)").arg(f.name, size_text(f.size));
    }
    // Files that are too large are reported before free space, all named in one message.
    if (!too_large.isEmpty()) {
        const QString limit = room.max_file_bytes == platform::kFatMaxFileBytes ? QStringLiteral("4 GiB, as on FAT")
                                                                                : size_text(room.max_file_bytes);
        return QStringLiteral("%1 holds files of at most %2: %3 cannot be stored there")
            .arg(folder, limit, too_large.join(QStringLiteral(", ")));
    }
    // Only the sum is compared with free space; needing exactly the free amount still passes.
    if (total > room.free_bytes)
        return QStringLiteral("%1 has %2 free; the %3 files to recover need %4")
            .arg(folder, size_text(room.free_bytes))
            .arg(files.size())
            .arg(size_text(total));
    return QString();
}

}  // namespace scan
