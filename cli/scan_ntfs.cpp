#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

int scan_ntfs(const scan_options&) {
    return fail(QStringLiteral("the NTFS scan is not part of this build yet"));
}

}  // namespace cli
