#include "scan/output_names.h"

#include <QDir>
#include <QFileInfo>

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
    const QString stem = out.section(u'.', 0, 0).toUpper();
    if (reserved.contains(stem) ||
        (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
         stem[3].isDigit()))
        out.prepend(u'_');
    if (out.isEmpty()) out = QStringLiteral("unnamed");
    while (out.toUtf8().size() > 255) {
        // Shorten the stem and keep the extension when there is one.
        const int dot = static_cast<int>(out.lastIndexOf(u'.'));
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
    const qsizetype dot = safe.lastIndexOf(u'.');
    if (dot > 0) {
        stem = safe.left(dot);
        ext = safe.mid(dot);
    }
    QDir dir(folder_);
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? safe : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (used_.contains(candidate.toLower())) continue;
        if (QFileInfo::exists(dir.filePath(candidate))) continue;
        used_.insert(candidate.toLower());
        return dir.filePath(candidate);
    }
}

}  // namespace scan
