/*
 * Decides how the preview area presents a found file's first bytes. is_preview_image_name picks
 * the picture path from the name's ending. For any other file, looks_like_text chooses between
 * decode_preview_text and hex_dump. Each byte function first cuts its input to a fixed prefix, so
 * callers may pass a longer buffer, and none keeps state.
 */
#include "results/preview.h"

#include <QStringDecoder>

bool is_preview_image_name(const QString& name) {
    static const char* const endings[] = {".bmp", ".gif", ".jpg", "jpeg", ".png", ".pbm",
                                          ".pgm", ".ppm", "tiff", ".xbm", ".xpm"};
    // Four characters cover three-letter endings with their dot and four-letter ones without it:
    // "photo.JPEG" gives "jpeg", "a.png" gives ".png".
    const QString ending = name.right(4).toLower();
    for (const char* e : endings)
        if (ending == QLatin1String(e)) return true;
    return false;
}

bool looks_like_text(const QByteArray& raw) {
    const QByteArray bytes = raw.left(kPreviewTextBytes);
    // A byte-order mark settles it before any counting; these are the two marks
    // decode_preview_text recognises.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xEF\xBB\xBF")) return true;
    // Example: 8192 bytes allow up to 819 control bytes, and 820 make the data binary. An empty
    // buffer counts as text, since 0 <= 0.
    qsizetype control = 0;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b == 0) return false;
        // DEL counts as a control byte; tab, line feed, carriage return and form feed do not.
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) ++control;
    }
    // A stray escape or form feed is still text; a tenth of control bytes is not.
    return control * 10 <= bytes.size();
}

QString hex_dump(const QByteArray& raw) {
    const QByteArray bytes = raw.left(kPreviewHexBytes);
    QString out;
    for (qsizetype line = 0; line < bytes.size(); line += 16) {
        QString hex, text;
        // A short last line pads the hex column with three spaces for each missing byte, so the
        // ASCII column stays aligned.
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const auto b = static_cast<uint8_t>(bytes[i]);
                hex += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0'));
                text += (b >= 0x20 && b < 0x7F) ? QChar(char16_t(b)) : QChar(u'.');
            } else {
                hex += QStringLiteral("   ");
            }
            // An extra space after the eighth byte splits the hex column into two groups of eight.
            if (i == line + 7) hex += u' ';
        }
        out += QStringLiteral("%1  %2 |%3|\n").arg(line, 8, 16, QLatin1Char('0')).arg(hex, text);
    }
    return out;
}

QString decode_preview_text(const QByteArray& raw) {
    const QByteArray bytes = raw.left(kPreviewTextBytes);
    const qsizetype n = bytes.size();
    // n > 2 requires at least one byte after the mark. The loop reads little-endian pairs and
    // drops a trailing odd byte.
    if (n > 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        QString text;
        for (qsizetype i = 2; i + 1 < n; i += 2) {
            const char16_t unit = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
            // A NUL code unit ends the text, just as a NUL byte does for the other two encodings.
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
