#include <cstdio>

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/commands.h"
#include "cli/common.h"
#include "devices/drive_list.h"
#include "i18n/format.h"
#include "partition/partition_repair.h"

namespace cli {
namespace {

const char kRestoreHelp[] =
    "Finds lost NTFS and FAT32 partitions on a drive or disk image by their boot sectors\n"
    "(also through a surviving backup boot sector) and lists them as they are found.\n"
    "\n"
    "With --repair --yes it then rewrites sector 0 (the master boot record): a boot\n"
    "program and a table of the first four partitions found, the first one active; the\n"
    "disk signature is kept. The 512 bytes it replaces are first saved to the --backup\n"
    "file (default: mbr-backup-YYYYMMDD-HHMMSS.bin in the current folder); if that file\n"
    "cannot be written, nothing is written to the drive. No repair is made when the\n"
    "search was interrupted or stopped at a read error (copy a failing drive to an image\n"
    "first and repair the image).\n"
    "\n"
    "To undo a repair, write the backup back over sector 0:\n"
    "  dd if=BACKUP of=TARGET bs=512 count=1 conv=notrunc\n";

QString describe(const partition_item_s& p, uint64_t drive_sectors) {
    const QString past_end = p.end_sector >= drive_sectors
                                 ? QStringLiteral("  ends past the end of the drive")
                                 : QString();
    return QStringLiteral("%1  type %2  start %3  end %4  (%5)%6")
        .arg(p.file_system, -5)
        .arg(QStringLiteral("0x%1").arg(static_cast<uint>(p.type), 2, 16, QChar(u'0')))
        .arg(p.start_sector)
        .arg(p.end_sector)
        .arg(format_size((p.end_sector - p.start_sector + 1) * 512), past_end);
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
    QStringList rest = args;
    rest.removeAt(1);
    if (!parser.parse(rest)) return usage_error(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(kExitOk);
    if (parser.positionalArguments().size() != 1)
        return usage_error(QStringLiteral("partitions takes exactly one TARGET"));
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool repair = parser.isSet(QStringLiteral("repair"));
    if (repair && !parser.isSet(QStringLiteral("yes")))
        return usage_error(
            QStringLiteral("--repair rewrites sector 0 of the drive; add --yes to confirm"));
    if (!repair && (parser.isSet(QStringLiteral("yes")) || parser.isSet(QStringLiteral("backup"))))
        return usage_error(QStringLiteral("--yes and --backup go with --repair"));
    QString backup = parser.value(QStringLiteral("backup"));
    if (repair && backup.isEmpty())
        backup = QStringLiteral("mbr-backup-%1.bin")
                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));

    const QString target = parser.positionalArguments().first();
    int index = 0;
    QString error;
    if (!resolve_drive(target, &index, &error)) return fail(error);
    const drive_item_s drive = drive_list[static_cast<size_t>(index)];

    partition_repair_c search;
    catch_interrupt();
    progress_line line;
    search.start_search(drive);
    size_t printed = 0;
    bool stopping = false;
    auto print_new = [&] {
        const auto found = search.partitions();
        for (; printed < found.size(); ++printed) {
            if (json) continue;
            line.finish();
            print_line(QStringLiteral("%1  %2").arg(printed).arg(
                describe(found[printed], drive.size / 512)));
        }
    };
    while (!search.wait(100)) {
        if (interrupted() && !stopping) {
            search.request_stop();
            stopping = true;
        }
        print_new();
        line.show(QStringLiteral("Searching %1: %2%, %3 found")
                      .arg(drive.path)
                      .arg(static_cast<int>(search.progress() * 100))
                      .arg(printed));
    }
    print_new();
    line.finish();

    const auto found = search.partitions();
    const auto end = search.last_end();
    if (end == partition_repair_c::search_end::open_failed) return fail(search.last_error());
    if (json) {
        QJsonArray list;
        for (const auto& p : found)
            list.append(
                QJsonObject{{QStringLiteral("file_system"), p.file_system},
                            {QStringLiteral("type"), p.type},
                            {QStringLiteral("start_sector"), static_cast<qint64>(p.start_sector)},
                            {QStringLiteral("end_sector"), static_cast<qint64>(p.end_sector)}});
        print_json(QJsonDocument(QJsonObject{{QStringLiteral("partitions"), list}}));
    } else if (found.empty() && end == partition_repair_c::search_end::completed) {
        print_line(QStringLiteral("No NTFS or FAT32 partition found."));
    }
    if (end == partition_repair_c::search_end::stopped) {
        fail(QStringLiteral("the search was interrupted; the list is incomplete"));
        return repair ? fail(QStringLiteral("nothing was written")) : kExitFailed;
    }
    if (end == partition_repair_c::search_end::read_error) {
        fail(QStringLiteral("the search stopped at a read error: %1").arg(search.last_error()));
        return repair ? fail(QStringLiteral("nothing was written")) : kExitFailed;
    }
    if (!repair) return kExitOk;

    QString message;
    if (search.repair(backup, &message) != 0) return fail(message);
    std::fprintf(stderr, "%s\nTo undo: dd if=%s of=%s bs=512 count=1 conv=notrunc\n",
                 message.toLocal8Bit().constData(), backup.toLocal8Bit().constData(),
                 drive.path.toLocal8Bit().constData());
    return kExitOk;
}

}  // namespace cli
