#pragma once
// Lines a library once printed (which drive it opened, which step of a scan failed),
// handed to whoever listens instead. Libraries never print; the front ends decide whether
// and where these lines appear. A failure is still reported as a value as well: the
// lines only add detail.

#include <functional>

#include <QString>

namespace platform {

// Called with one whole line, without its line break. Empty: nobody listens.
using diagnostics_fn = std::function<void(const QString& line)>;

}  // namespace platform
