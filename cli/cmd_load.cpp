#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

int cmd_load(const QStringList&) {
    return fail(QStringLiteral("loading scan files is not part of this build yet"));
}

}  // namespace cli
