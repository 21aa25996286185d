// The built-in formats. Each formats/fmt_*.cpp defines one descriptor.
#include <string_view>

#include "carve/format.h"

namespace carve {

// Every built-in descriptor, named once; the list is expanded below both to declare them and to
// fill kAll, so a new format needs one line here.
#define KF_CARVE_FORMATS(X) \
    X(kFormatJpeg)          \
    X(kFormatPng)           \
    X(kFormatGif)           \
    X(kFormatBmp)           \
    X(kFormatPdf)           \
    X(kFormatZip)           \
    X(kFormatIsoBmff)       \
    X(kFormatSqlite)        \
    X(kFormatGzip)          \
    X(kFormatOle2)          \
    X(kFormatTiff)          \
    X(kFormatPsd)           \
    X(kFormatRiff)          \
    X(kFormatMatroska)      \
    X(kFormatMp3)           \
    X(kFormatFlac)          \
    X(kFormatOgg)           \
    X(kFormatRtf)           \
    X(kFormat7z)            \
    X(kFormatRar)           \
    X(kFormatBzip2)         \
    X(kFormatXz)            \
    X(kFormatPe)            \
    X(kFormatElf)           \
    X(kFormatHtml)          \
    X(kFormatXml)           \
    X(kFormatPs)            \
    X(kFormatEml)           \
    X(kFormatTar)

#define KF_DECLARE(name) extern const format_s name;
KF_CARVE_FORMATS(KF_DECLARE)
#undef KF_DECLARE

namespace {
#define KF_ENTRY(name) &name,
// Descriptors in list order; find_format returns the first whose rule matches, so this order
// settles ties.
constexpr const format_s* kAll[] = {KF_CARVE_FORMATS(KF_ENTRY)};
#undef KF_ENTRY
}  // namespace

std::span<const format_s* const> all_formats() { return kAll; }

// Linear search by rule name; returns nullptr when no descriptor matches.
const format_s* find_format(std::string_view rule) {
    for (const format_s* f : kAll)
        if (rule == f->rule) return f;
    return nullptr;
}

}  // namespace carve
