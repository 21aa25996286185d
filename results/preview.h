#pragma once
// What the preview area shows for a found file: a picture for the usual image endings,
// else the start of the file as text.

#include <cstdint>

#include <QByteArray>
#include <QString>

// Larger files are not written out for a preview: extraction blocks the page.
inline constexpr uint64_t kPreviewMaxBytes = 5242880;
// Text previews read at most this much of a file.
inline constexpr qint64 kPreviewTextBytes = 8192;

// True when the name's last four characters, lower-cased, are an image ending
// (".bmp", ".gif", ".jpg", "jpeg", ".png", ".pbm", ".pgm", ".ppm", "tiff", ".xbm", ".xpm").
bool is_preview_image_name(const QString& name);

// The text shown for the first bytes of a file: UTF-16LE after FF FE, UTF-8 after
// EF BB BF, else Latin-1; cut at the first NUL.
QString decode_preview_text(const QByteArray& bytes);

// Whether the first bytes of a file read as text: a byte-order mark, or no NUL and
// hardly any control bytes other than tabs and line ends.
bool looks_like_text(const QByteArray& bytes);

// A hex dump of the first bytes, 16 to a line: offset, bytes, and the printable ASCII.
inline constexpr qsizetype kPreviewHexBytes = 512;
QString hex_dump(const QByteArray& bytes);
