#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

int scan_raw(const scan_options&) {
    return fail(QStringLiteral("the RAW scan is not part of this build yet"));
}

}  // namespace cli
