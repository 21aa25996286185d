#include "results/preview.h"

#include <QStringDecoder>

bool is_preview_image_name(const QString& name) {
    static const char* const endings[] = {".bmp", ".gif", ".jpg", "jpeg", ".png", ".pbm",
                                          ".pgm", ".ppm", "tiff", ".xbm", ".xpm"};
    const QString ending = name.right(4).toLower();
    for (const char* e : endings)
        if (ending == QLatin1String(e)) return true;
    return false;
}

QString decode_preview_text(const QByteArray& raw) {
    const QByteArray bytes = raw.left(kPreviewTextBytes);
    const qsizetype n = bytes.size();
    if (n > 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        QString text;
        for (qsizetype i = 2; i + 1 < n; i += 2) {
            const char16_t unit = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
            if (unit == 0) break;
            text.append(QChar(unit));
        }
        return text;
    }
    if (n > 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB &&
        uint8_t(bytes[2]) == 0xBF) {
        const QByteArray body = bytes.mid(3);
        const qsizetype end = body.indexOf('\0');
        return QString::fromUtf8(end < 0 ? body : body.left(end));
    }
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}
