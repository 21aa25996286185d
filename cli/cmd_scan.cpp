/*
 * Parses the scan command's arguments into a scan_options, checks that the options fit together,
 * and hands them to the chosen method's scan function, returning its exit status. The order is:
 * parse, check the single TARGET and --progress, range-check the numeric options, attach any
 * --image files, then check option pairings and dispatch. Every rejected argument goes through
 * usage_error and returns kExitUsage; a failed image attach returns kExitFailed.
 */
#include <QCommandLineParser>

#include "cli/commands.h"
#include "cli/common.h"

namespace cli {

int cmd_scan(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Scan a volume for deleted or lost files."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("TARGET"),
                                 QStringLiteral("Volume name, device node or disk image file."));
    parser.addOption({QStringLiteral("method"), QStringLiteral("fat, ntfs or raw."), QStringLiteral("METHOD")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    parser.addOption({QStringLiteral("recover"), QStringLiteral("Recover every listed file into DIR."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("save"),
                      QStringLiteral("Save a RAW scan to FILE (\".sav\" added when missing); never replaces a file."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("force"), QStringLiteral("Let --save replace an existing file.")});
    parser.addOption({QStringLiteral("allow-same-device"),
                      QStringLiteral("Let --recover write to the device being scanned (overwrites what it recovers).")});
    parser.addOption({QStringLiteral("cluster-size"),
                      QStringLiteral("RAW: the volume's cluster size in bytes, where split files are "
                                     "searched for pieces (default: from a FAT or NTFS boot sector, "
                                     "else 512-byte steps)."),
                      QStringLiteral("BYTES")});
    parser.addOption({QStringLiteral("partition"),
                      QStringLiteral("Partition N of a partitioned disk image."), QStringLiteral("N")});
    parser.addOption({QStringLiteral("image"), QStringLiteral("Attach a disk image as a drive."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("report"),
                      QStringLiteral("Write a DFXML report of the found files to FILE.xml."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("hash"),
                      QStringLiteral("Add the SHA-256 of every found file (as recovery would write it) "
                                     "to --json and --report.")});
    add_progress_option(parser);
    QStringList rest = args;
    // args holds the program name, then "scan", then the rest; dropping the command name leaves
    // the program name first, where QCommandLineParser expects it and skips it.
    rest.removeAt(1);
    if (!parser.parse(rest)) return usage_error(parser.errorText());
    // showHelp prints the help and ends the process with kExitOk, so nothing after it runs.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(kExitOk);
    if (parser.positionalArguments().size() != 1)
        return usage_error(QStringLiteral("scan takes exactly one TARGET"));
    if (!apply_progress_option(parser)) return usage_error(QStringLiteral("--progress takes line or jsonl"));

    scan_options options;
    options.target = parser.positionalArguments().first();
    options.json = parser.isSet(QStringLiteral("json"));
    options.recover_dir = parser.value(QStringLiteral("recover"));
    options.save_file = parser.value(QStringLiteral("save"));
    options.report_file = parser.value(QStringLiteral("report"));
    options.hash = parser.isSet(QStringLiteral("hash"));
    // The full list, command name included, is kept for the report's provenance.
    options.command_line = args;
    options.force = parser.isSet(QStringLiteral("force"));
    options.allow_same_device = parser.isSet(QStringLiteral("allow-same-device"));
    if (parser.isSet(QStringLiteral("partition"))) {
        bool ok = false;
        // partition stays -1 when the option is absent. Any integer of 0 or more passes here, and
        // resolve_target matches it against the volumes' partition numbers.
        options.partition = parser.value(QStringLiteral("partition")).toInt(&ok);
        if (!ok || options.partition < 0)
            return usage_error(QStringLiteral("--partition takes a partition number"));
    }
    if (parser.isSet(QStringLiteral("cluster-size"))) {
        bool ok = false;
        // Example: 4096 passes, since 4096 & 4095 is 0. 3000 fails, since 3000 & 2999 is not 0.
        // 4194304 fails as larger than 2u << 20, which is 2097152.
        const uint32_t bytes = parser.value(QStringLiteral("cluster-size")).toUInt(&ok);
        // Clusters are a power of two sectors, up to the 2 MiB that NTFS allows.
        if (!ok || bytes < 512 || bytes > (2u << 20) || (bytes & (bytes - 1)))
            return usage_error(QStringLiteral("--cluster-size takes a power of two from 512 to 2097152 bytes"));
        options.cluster_size = bytes;
    }
    // attach_images has already printed the reason for the first failing image, so only the status
    // is returned here.
    if (!attach_images(parser.values(QStringLiteral("image")))) return kExitFailed;

    const QString method = parser.value(QStringLiteral("method"));
    // The pairing checks compare against the exact lowercase names, so "--method RAW" with --save
    // is rejected here as a pairing error, not as an unknown method.
    if (!options.save_file.isEmpty() && method != QLatin1String("raw"))
        return usage_error(QStringLiteral("--save goes with --method raw"));
    if (options.force && options.save_file.isEmpty())
        return usage_error(QStringLiteral("--force goes with --save"));
    if (options.allow_same_device && options.recover_dir.isEmpty())
        return usage_error(QStringLiteral("--allow-same-device goes with --recover"));
    // A cluster_size of 0 can only mean the option was absent, because the range check above never
    // lets 0 through.
    if (options.cluster_size && method != QLatin1String("raw"))
        return usage_error(QStringLiteral("--cluster-size goes with --method raw"));
    if (method == QLatin1String("fat")) return scan_fat(options);
    if (method == QLatin1String("ntfs")) return scan_ntfs(options);
    if (method == QLatin1String("raw")) return scan_raw(options);
    // A missing --method gets its own message, separate from an unknown one.
    if (method.isEmpty()) return usage_error(QStringLiteral("scan needs --method fat, ntfs or raw"));
    return usage_error(QStringLiteral("unknown scan method '%1' (fat, ntfs or raw)").arg(method));
}

}  // namespace cli
