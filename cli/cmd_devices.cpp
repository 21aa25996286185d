/*
 * Implements the devices command: after parsing options and attaching any --image files, it fills
 * the shared drive_list and volume_list through enumerate_volumes and enumerate_physical_drives,
 * then prints both, either as one JSON document or as text lines. Element 0 of each list is never
 * printed, so the loops start at 1 and the shown index is i - 1. Nothing is enumerated when option
 * parsing or image attachment fails.
 */
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/commands.h"
#include "cli/common.h"
#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "i18n/format.h"

namespace cli {

int cmd_devices(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("List drives and volumes (attached images first)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    parser.addOption({QStringLiteral("image"), QStringLiteral("Attach a disk image as a drive."),
                      QStringLiteral("FILE")});
    QStringList rest = args;
    // Index 0 stays as the program name that QCommandLineParser expects first; index 1, the
    // command word, is removed.
    rest.removeAt(1);
    if (!parser.parse(rest)) return usage_error(parser.errorText());
    // showHelp prints the help and exits the process with the given code.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(kExitOk);
    if (!parser.positionalArguments().isEmpty())
        return usage_error(QStringLiteral("devices takes no arguments besides its options"));
    // A failure to attach ends the command before any listing.
    if (!attach_images(parser.values(QStringLiteral("image")))) return kExitFailed;

    enumerate_volumes();
    enumerate_physical_drives();

    if (parser.isSet(QStringLiteral("json"))) {
        QJsonArray drives, volumes;
        // With a list holding element 0 and two drives, the drives print as indexes 0 and 1.
        for (size_t i = 1; i < drive_list.size(); ++i) {
            const auto& d = drive_list[i];
            // Sizes are cast to qint64 because QJsonValue has no unsigned 64-bit constructor.
            drives.append(QJsonObject{
                {QStringLiteral("index"), static_cast<int>(i - 1)},
                {QStringLiteral("path"), d.path},
                {QStringLiteral("size"), static_cast<qint64>(d.size)},
                {QStringLiteral("bytes_per_sector"), static_cast<qint64>(d.geometry->bytes_per_sector)},
                {QStringLiteral("sectors_per_track"), static_cast<qint64>(d.geometry->sectors_per_track)},
                {QStringLiteral("tracks_per_cylinder"), static_cast<qint64>(d.geometry->tracks_per_cylinder)},
                {QStringLiteral("cylinders"), static_cast<qint64>(d.geometry->cylinders)},
            });
        }
        for (size_t i = 1; i < volume_list.size(); ++i) {
            const auto& v = volume_list[i];
            volumes.append(QJsonObject{
                {QStringLiteral("device_name"), v.device_name},
                {QStringLiteral("volume_name"), v.volume_name},
                {QStringLiteral("label"), v.label},
                {QStringLiteral("file_system"), v.file_system},
                {QStringLiteral("path"), v.path},
                {QStringLiteral("total_bytes"), static_cast<qint64>(v.total_bytes)},
                {QStringLiteral("free_bytes"), static_cast<qint64>(v.free_bytes)},
                {QStringLiteral("partition_number"), v.partition_number},
                {QStringLiteral("disk_number"), v.disk_number},
                {QStringLiteral("start_sector"), static_cast<qint64>(volume_start_sector(v))},
            });
        }
        print_json(QJsonDocument(QJsonObject{{QStringLiteral("drives"), drives},
                                             {QStringLiteral("volumes"), volumes}}));
        // JSON mode prints nothing else.
        return kExitOk;
    }

    print_line(QStringLiteral("Drives:"));
    // A list holding only element 0 prints the none line.
    if (drive_list.size() <= 1) print_line(QStringLiteral("  (none this process can read)"));
    for (size_t i = 1; i < drive_list.size(); ++i) {
        const auto& d = drive_list[i];
        // .arg(i - 1) fills %1, the two-string arg fills %2 and %3 together, then %4 takes the raw
        // byte count and %5 the sector size.
        print_line(QStringLiteral("  %1  %2  %3 (%4 bytes, %5 bytes/sector)")
                       .arg(i - 1)
                       .arg(d.path, format_size(d.size))
                       .arg(d.size)
                       .arg(d.geometry->bytes_per_sector));
    }
    print_line(QStringLiteral("Volumes:"));
    if (volume_list.size() <= 1) print_line(QStringLiteral("  (none this process can read)"));
    for (size_t i = 1; i < volume_list.size(); ++i) {
        const auto& v = volume_list[i];
        // The six-string arg fills %1 to %6 in order, with "(none)" for an empty file system and
        // "-" for an empty label; the next three calls fill %7 to %9.
        print_line(QStringLiteral("  %1  %2  %3  %4  %5 free of %6  disk %7 partition %8 start %9")
                       .arg(v.path, v.file_system.isEmpty() ? QStringLiteral("(none)") : v.file_system,
                            v.label.isEmpty() ? QStringLiteral("-") : printable(v.label), v.volume_name,
                            format_size(v.free_bytes), format_size(v.total_bytes))
                       .arg(v.disk_number)
                       .arg(v.partition_number)
                       .arg(volume_start_sector(v)));
    }
    return kExitOk;
}

}  // namespace cli
