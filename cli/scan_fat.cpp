#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

int scan_fat(const scan_options&) {
    return fail(QStringLiteral("the FAT scan is not part of this build yet"));
}

}  // namespace cli
