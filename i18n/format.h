#pragma once

#include <cstdint>

#include <QString>

// The short size text shown everywhere: "%dB", "%.2fK", "%.2fM", "%.2fG" in units of
// 1024, a full stop as decimal point whatever the locale. Thread-safe.
QString format_size(uint64_t bytes);
