#include "i18n/format.h"

QString format_size(uint64_t bytes) {
    // QString::number always uses the C locale, unlike printf after setlocale().
    const double value = static_cast<double>(bytes);
    if (bytes > (uint64_t{1} << 30)) return QString::number(value / 1073741824.0, 'f', 2) + u'G';
    if (bytes > (uint64_t{1} << 20)) return QString::number(value / 1048576.0, 'f', 2) + u'M';
    if (bytes > 1024) return QString::number(value / 1024.0, 'f', 2) + u'K';
    return QString::number(bytes) + u'B';
}
