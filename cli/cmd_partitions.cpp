/*
 * Implements the partitions command: options are parsed and checked against each other, then the
 * TARGET is resolved to an entry of drive_list. --undo writes a saved backup back onto the drive
 * and returns. Otherwise partition_repair_c searches in the background while the loop here polls
 * it, printing each partition as it appears and a progress line, and turning an interrupt into one
 * stop request. After the search the list is printed; --dry-run shows the planned table, and
 * --repair --yes writes it, with a default timestamped backup file when --backup is not given. A
 * stopped or failed search never reaches the repair.
 */
#include <cstdio>

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/commands.h"
#include "cli/common.h"
#include "devices/drive_list.h"
#include "i18n/format.h"
#include "partition/backup.h"
#include "platform/data_paths.h"
#include "partition/partition_repair.h"
#include "platform/catalog.h"
#include "platform/mounts.h"

namespace cli {
namespace {

// Becomes the parser's application description, shown by --help.
const char kRestoreHelp[] =
    "Finds lost partitions on a drive or disk image by their boot sectors and superblocks\n"
    "(FAT12/16/32, exFAT, NTFS, ext2/3/4; also through a surviving backup copy) and lists\n"
    "them as they are found, with start and end in the drive's own sectors.\n"
    "\n"
    "--dry-run shows the partition table as it is beside the table a repair would write,\n"
    "and writes nothing. --repair --yes writes it:\n"
    "  - a table in use keeps every entry: a found partition that an entry already\n"
    "    describes changes nothing, new ones take free entries, and one that overlaps an\n"
    "    entry is refused, naming both;\n"
    "  - a volume found at sector 0 fills a disk that has no table and needs none: nothing\n"
    "    is written;\n"
    "  - disks above 2 TiB and disks that were GPT get a GPT (a damaged GPT copy is rebuilt\n"
    "    from the intact one); other disks get an MBR. --gpt or --mbr chooses where both\n"
    "    are possible;\n"
    "  - a mounted volume of the drive blocks the repair.\n"
    "Every sector the repair replaces is first saved to the --backup file (default:\n"
    "$XDG_DATA_HOME/kestrafind/partition-backup-YYYYMMDD-HHMMSS.bin, that is\n"
    "~/.local/share/kestrafind/ unless XDG_DATA_HOME is set); if that fails, nothing\n"
    "is written. No repair is made when the search was interrupted or stopped at a read\n"
    "error (copy a failing drive to an image first and repair the image).\n"
    "\n"
    "To undo a repair:\n"
    "  kestrafind-cli partitions --undo BACKUP --yes TARGET\n"
    "or, without this program, the dd commands printed after the repair (the backup holds\n"
    "the saved sectors one after another, then a 512-byte trailer naming where each goes).\n";

QString describe(const partition_item_s& p, uint64_t drive_sectors) {
    // drive_sectors is the first sector past the drive, so a drive of 1,000,000 sectors flags an
    // end at 1,000,000 or beyond.
    const QString past_end = p.end_sector >= drive_sectors
                                 ? QStringLiteral("  ends past the end of the drive")
                                 : QString();
    return QStringLiteral("%1  type %2  start %3  end %4  (%5)%6")
        .arg(p.file_system, -5)
        .arg(QStringLiteral("0x%1").arg(static_cast<uint>(p.type), 2, 16, QChar(u'0')))
        .arg(p.start_sector)
        .arg(p.end_sector)
        .arg(format_size(p.bytes()), past_end);
}

}  // namespace

int cmd_partitions(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kRestoreHelp));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("TARGET"),
                                 QStringLiteral("Drive (device node) or disk image file."));
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    parser.addOption(
        {QStringLiteral("repair"),
         QStringLiteral(
             "After the search, write the partitions found into the master boot record.")});
    parser.addOption(
        {QStringLiteral("yes"), QStringLiteral("Confirm --repair (it writes to TARGET).")});
    parser.addOption(
        {QStringLiteral("backup"),
         QStringLiteral("Save the old sector 0 to FILE before repairing (must not exist)."),
         QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("dry-run"),
                      QStringLiteral("Show the table as it is and as a repair would write it; write nothing.")});
    parser.addOption({QStringLiteral("gpt"), QStringLiteral("Write the table as a GPT.")});
    parser.addOption({QStringLiteral("mbr"),
                      QStringLiteral("Write the table as an MBR (disks up to 2 TiB that were not GPT).")});
    parser.addOption({QStringLiteral("sector-size"),
                      QStringLiteral("Sector size of a disk image (512 or 4096; default: the drive's, "
                                     "or what the image's GPT shows)."),
                      QStringLiteral("BYTES")});
    parser.addOption({QStringLiteral("undo"),
                      QStringLiteral("Write the sectors saved in BACKUP back onto TARGET (with --yes)."),
                      QStringLiteral("BACKUP")});
    add_progress_option(parser);
    QStringList rest = args;
    rest.removeAt(1);
    if (!parser.parse(rest)) return usage_error(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(kExitOk);
    if (parser.positionalArguments().size() != 1)
        return usage_error(QStringLiteral("partitions takes exactly one TARGET"));
    if (!apply_progress_option(parser)) return usage_error(QStringLiteral("--progress takes line or jsonl"));
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool dry_run = parser.isSet(QStringLiteral("dry-run"));
    const bool undo = parser.isSet(QStringLiteral("undo"));
    // --dry-run overrides --repair, so the pair never writes.
    const bool repair = parser.isSet(QStringLiteral("repair")) && !dry_run;
    if (parser.isSet(QStringLiteral("gpt")) && parser.isSet(QStringLiteral("mbr")))
        return usage_error(QStringLiteral("--gpt and --mbr exclude each other"));
    if (undo && (parser.isSet(QStringLiteral("repair")) || dry_run))
        return usage_error(QStringLiteral("--undo goes alone, with --yes"));
    // Both writing modes need --yes; the message differs by mode.
    if ((repair || undo) && !parser.isSet(QStringLiteral("yes")))
        return usage_error(undo ? QStringLiteral("--undo writes to the drive; add --yes to confirm")
                                : QStringLiteral("--repair writes the partition table of the drive; add --yes to confirm (or try --dry-run)"));
    // --yes or --backup without --repair or --undo is a usage error rather than ignored.
    if (!repair && !undo && (parser.isSet(QStringLiteral("yes")) || parser.isSet(QStringLiteral("backup"))))
        return usage_error(QStringLiteral("--yes and --backup go with --repair"));
    partition::table_choice choice = partition::table_choice::automatic;
    if (parser.isSet(QStringLiteral("gpt"))) choice = partition::table_choice::gpt;
    if (parser.isSet(QStringLiteral("mbr"))) choice = partition::table_choice::mbr;
    uint32_t sector_size = 0;
    if (parser.isSet(QStringLiteral("sector-size"))) {
        // toUInt gives 0 for text that is not a number, which the check below rejects.
        sector_size = parser.value(QStringLiteral("sector-size")).toUInt();
        if (sector_size != 512 && sector_size != 4096)
            return usage_error(QStringLiteral("--sector-size takes 512 or 4096"));
    }
    QString backup = parser.value(QStringLiteral("backup"));
    // The default backup name carries local time to the second, and a folder that cannot be
    // created stops the command before the drive is opened.
    if (repair && backup.isEmpty()) {
        // Kept with the user's data rather than wherever the command happened to run.
        const QDir folder(platform::user_data_folder());
        if (!folder.mkpath(QStringLiteral(".")))
            return fail(QStringLiteral("nothing was written: cannot create %1 for the backup; give --backup FILE")
                            .arg(folder.path()));
        backup = folder.filePath(QStringLiteral("partition-backup-%1.bin")
                                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    }

    const QString target = parser.positionalArguments().first();
    int index = 0;
    QString error;
    // resolve_drive gives an index into drive_list; the entry is copied for the rest of the
    // command.
    if (!resolve_drive(target, &index, &error)) return fail(error);
    drive_item_s drive = drive_list[static_cast<size_t>(index)];

    if (undo) {
        // A mounted volume of the drive blocks the undo before the drive is opened for writing.
        const QStringList mounted = platform::mounted_volumes_of(drive.path);
        if (!mounted.isEmpty())
            return fail(QStringLiteral("nothing was written: %1 is mounted; unmount it first")
                            .arg(mounted.join(QStringLiteral(", "))));
        platform::io_error e;
        auto device = platform::catalog().open(drive.path, platform::open_mode::read_write, &e);
        if (!device) return fail(QStringLiteral("nothing was written: cannot open %1 for writing: %2").arg(drive.path, e.message));
        QString message;
        // A non-zero result is a failure, with the reason in message; on success message is the
        // report printed next.
        if (partition::undo_repair(*device, parser.value(QStringLiteral("undo")), &message) != 0)
            return fail(message);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return kExitOk;
    }

    partition_repair_c search;
    search.set_table_choice(choice);
    // The table choice and any sector size are set before start_search.
    if (sector_size != 0) search.set_sector_size(sector_size);
    catch_interrupt();
    progress_line line;
    search.start_search(drive);
    size_t printed = 0;
    bool stopping = false;
    // Prints every partition found since the last call; in JSON mode it only advances printed, so
    // the progress count stays right.
    auto print_new = [&] {
        const auto found = search.partitions();
        for (; printed < found.size(); ++printed) {
            if (json) continue;
            line.finish();
            // line.finish() ends the progress line first so the partition gets its own line.
            print_line(QStringLiteral("%1  %2").arg(printed).arg(
                describe(found[printed], drive.size / found[printed].sector_bytes)));
        }
    };
    const auto tick = [&] {
        // Bytes done are estimated as the progress fraction times the drive size: 0.25 of an
        // 8,000,000-byte drive gives 2,000,000.
        return progress_tick{static_cast<uint64_t>(search.progress() * double(drive.size)), drive.size,
                             static_cast<int64_t>(printed)};
    };
    // wait(100) returns false while the search is still running, so the loop polls, prints and
    // redraws until it ends.
    while (!search.wait(100)) {
        // Only the first interrupt asks the search to stop; the loop keeps waiting so that
        // partitions found before the stop are still printed.
        if (interrupted() && !stopping) {
            search.request_stop();
            stopping = true;
        }
        print_new();
        line.show(QStringLiteral("Searching %1: %2%, %3 found")
                      .arg(drive.path)
                      .arg(static_cast<int>(search.progress() * 100))
                      .arg(printed),
                  tick());
    }
    // This catches partitions found between the last poll and the end of the search.
    print_new();
    line.finish(tick());

    const auto found = search.partitions();
    const auto end = search.last_end();
    // A target that could not be opened fails before anything is listed.
    if (end == partition_repair_c::search_end::open_failed) return fail(search.last_error());
    if (json) {
        QJsonArray list;
        for (const auto& p : found)
            list.append(
                QJsonObject{{QStringLiteral("file_system"), p.file_system},
                            {QStringLiteral("type"), p.type},
                            {QStringLiteral("start_sector"), static_cast<qint64>(p.start_sector)},
                            {QStringLiteral("end_sector"), static_cast<qint64>(p.end_sector)},
                            {QStringLiteral("sector_bytes"), static_cast<qint64>(p.sector_bytes)}});
        print_json(QJsonDocument(QJsonObject{{QStringLiteral("partitions"), list}}));
    } else if (found.empty() && end == partition_repair_c::search_end::completed) {
        print_line(QStringLiteral("No lost partition was found."));
    }
    if (end == partition_repair_c::search_end::stopped) {
        fail(QStringLiteral("the search was interrupted; the list is incomplete"));
        // With --repair a second message makes clear the drive was not touched.
        return repair ? fail(QStringLiteral("nothing was written")) : kExitFailed;
    }
    if (end == partition_repair_c::search_end::read_error) {
        fail(QStringLiteral("the search stopped at a read error: %1").arg(search.last_error()));
        return repair ? fail(QStringLiteral("nothing was written")) : kExitFailed;
    }
    // A plain search ends here with success.
    if (!repair && !dry_run) return kExitOk;

    const partition::repair_plan_s plan = search.plan(&error);
    // In JSON mode stdout holds only the listing, and the plan text goes to stderr only for
    // --dry-run.
    if (json) {
        // The listing above is the JSON document; the plan goes to stderr for people.
    } else {
        print_line(QString());
        print_line(partition::plan_text(plan));
    }
    // Refused lines go to stderr in every mode.
    for (const QString& refused : partition::refused_lines(plan))
        std::fprintf(stderr, "%s\n", refused.toLocal8Bit().constData());
    if (dry_run) {
        if (json) std::fprintf(stderr, "%s\n", partition::plan_text(plan).toLocal8Bit().constData());
        // A dry run whose plan is refused fails with the plan's reason.
        if (plan.refused != partition::refusal::none)
            return fail(QStringLiteral("a repair would write nothing: %1").arg(plan.message));
        std::fprintf(stderr, "--dry-run: nothing was written\n");
        return kExitOk;
    }
    QString message;
    bool wrote = false;
    // A non-zero result is a failure, with the reason in message; on success message is printed
    // with the undo command.
    if (search.repair(backup, &message, &wrote) != 0) return fail(message);
    std::fprintf(stderr, "%s\nTo undo: kestrafind-cli partitions --undo %s --yes %s\n",
                 message.toLocal8Bit().constData(), backup.toLocal8Bit().constData(),
                 drive.path.toLocal8Bit().constData());
    const QStringList dd = partition::undo_commands(backup, drive.path, &error);
    // The dd commands are printed only when undo_commands returned some, one per line.
    if (!dd.isEmpty())
        std::fprintf(stderr, "or: %s\n", dd.join(QStringLiteral("\n    ")).toLocal8Bit().constData());
    return kExitOk;
}

}  // namespace cli
