// kestrafind-cli: the recovery engines from the command line.

#include <cstdio>

#include <QCoreApplication>

#include "cli/commands.h"
#include "cli/common.h"
#include "fat/disk_table.h"
#include "platform/data_paths.h"

namespace {

// Written to stderr when no command is given and to stdout when help is asked for; it lists the
// exit statuses main and the commands return.
const char kUsage[] =
    "Usage: kestrafind-cli COMMAND [OPTIONS]\n"
    "\n"
    "Finds deleted files, carves lost files and finds lost partitions on drives,\n"
    "volumes and disk images. Nothing is written to the device being read, except by\n"
    "'partitions --repair --yes'. Recovered files and scan files are always created\n"
    "new; --recover refuses a folder on the device being read.\n"
    "\n"
    "Commands:\n"
    "  devices [--json] [--image FILE]...     list drives and volumes\n"
    "  scan --method fat|ntfs|raw [--json] [--recover DIR] [--allow-same-device]\n"
    "       [--save FILE.sav [--force]] [--partition N] [--image FILE]... TARGET\n"
    "                                         scan a volume for deleted or lost files\n"
    "  load FILE.sav [--json] [--recover DIR] [--allow-same-device]\n"
    "                                         list or recover a saved RAW scan\n"
    "  partitions [--json] [--repair --yes] [--backup FILE] TARGET\n"
    "                                         find lost partitions on a drive\n"
    "\n"
    "TARGET is a volume as 'devices' prints it (volume name or device node), or a disk\n"
    "image file (add --partition N for a partitioned image).\n"
    "Run 'kestrafind-cli COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 the work failed, 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before arguments() is read; arguments() gives argv as
    // QStrings.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrafind-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KF_VERSION));

    // args[0] is the program, so the command is args[1]; each command handler gets the whole list.
    const QStringList args = app.arguments();
    // Without a command the usage goes to stderr and the run ends as a usage error.
    if (args.size() < 2) {
        std::fputs(kUsage, stderr);
        return cli::kExitUsage;
    }
    const QString command = args.at(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        // Help that was asked for goes to stdout and counts as success.
        std::fputs(kUsage, stdout);
        return cli::kExitOk;
    }
    if (command == QLatin1String("--version")) {
        // Also where the shipped signature list was found: what a bug report needs.
        std::printf("kestrafind-cli %s\n", KF_VERSION);
        // An empty result means no Kestrafind.conf was found, so the built-in signatures are
        // reported instead.
        const QString conf = platform::find_data_file(QStringLiteral("Kestrafind.conf"));
        std::printf("Kestrafind.conf: %s\n",
                    conf.isEmpty() ? "not found, built-in signatures" : qPrintable(conf));
        return cli::kExitOk;
    }
    // Each command parses its own options from the full argument list and returns the exit status.
    if (command == QLatin1String("devices")) return cli::cmd_devices(args);
    if (command == QLatin1String("scan")) return cli::cmd_scan(args);
    if (command == QLatin1String("partitions")) return cli::cmd_partitions(args);
    if (command == QLatin1String("load")) return cli::cmd_load(args);
    // Anything else, including an option other than the ones checked above, is reported as an
    // unknown command.
    return cli::usage_error(QStringLiteral("unknown command '%1'").arg(command));
}
