#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

int cmd_partitions(const QStringList&) {
    return fail(QStringLiteral("the partition search is not part of this build yet"));
}

}  // namespace cli
