/*
 * Implements the load command: a saved RAW scan file is read back into raw_recovery_c, which
 * returns the path of the device it was made on. find_volume turns that path into an image file or
 * an entry of volume_list, and set_volume then ties the scan to it. The file list is printed even
 * when the volume is absent; hashing and recovery need it, and a report names the recorded path
 * instead.
 */
#include <QCommandLineParser>
#include <QFileInfo>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/forensic_report.h"
#include "cli/raw_report.h"
#include "platform/catalog.h"
#include "scan/raw_recovery.h"
#include "scan/raw_scan_file.h"

namespace cli {

namespace {

// The image file, or the volume whose name without its trailing separator is exactly
// `device_path`.
// A volume inside an image file is named "IMAGE@N": the image is attached first.
bool find_volume(const QString& device_path, volume_item_s* out) {
    // A whole image file scanned as it is.
    const QFileInfo file(device_path);
    // An absolute path to a regular file outside /dev/ is used as a whole volume, with a trailing
    // '/' added to form its volume name.
    if (file.isAbsolute() && file.isFile() && !device_path.startsWith(QLatin1String("/dev/"))) {
        out->device_name = device_path;
        out->volume_name = device_path + u'/';
        out->path = device_path;
        return true;
    }
    // The split is at the last '@': "/x/disk.img@2" gives image "/x/disk.img" and suffix "2", and
    // the image is attached only when the suffix is a number and the image is a file.
    const qsizetype at = device_path.lastIndexOf(u'@');
    if (at > 0) {
        const QString image = device_path.left(at);
        bool numeric = false;
        device_path.mid(at + 1).toInt(&numeric);
        if (numeric && QFileInfo(image).isFile()) platform::attach_image(image);
    }
    enumerate_volumes();
    // The lookup runs in both cases, so a name without '@' is matched against the enumerated
    // volumes as it stands.
    const int index = scan::find_scanned_volume(device_path, volume_list);
    // Element 0 of the list is its empty header item.
    if (index <= 0) return false;
    *out = volume_list[size_t(index)];
    return true;
}

}  // namespace

int cmd_load(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("List or recover the files of a saved RAW scan."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A scan file (.sav)."));
    parser.addOption({QStringLiteral("json"), QStringLiteral("Print JSON.")});
    parser.addOption({QStringLiteral("recover"), QStringLiteral("Recover every listed file into DIR."),
                      QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("image"), QStringLiteral("Attach a disk image as a drive."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("report"),
                      QStringLiteral("Write a DFXML report of the files to FILE.xml."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("hash"),
                      QStringLiteral("Add the SHA-256 of every file (as recovery would write it) "
                                     "to --json and --report.")});
    parser.addOption({QStringLiteral("allow-same-device"),
                      QStringLiteral("Let --recover write to the scanned device (overwrites what it recovers).")});
    QStringList rest = args;
    // Index 0 stays as the program name for QCommandLineParser; the command word at index 1 is
    // dropped.
    rest.removeAt(1);
    if (!parser.parse(rest)) return usage_error(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(kExitOk);
    if (parser.positionalArguments().size() != 1)
        return usage_error(QStringLiteral("load takes exactly one FILE"));
    if (!attach_images(parser.values(QStringLiteral("image")))) return kExitFailed;

    raw_recovery_c scanner;
    QString error;
    const QString file = parser.positionalArguments().first();
    const QString device_path = scanner.read_scan_file(file.toLocal8Bit().constData(), &error);
    // An empty device path means reading failed, with the reason in error.
    if (device_path.isEmpty()) return fail(error);

    volume_item_s volume;
    const bool present = find_volume(device_path, &volume);
    if (present) {
        // Loading replaced the results; naming the volume again keeps them.
        scanner.set_volume(volume);
        // Offsets into another device would recover garbage that looks like success.
        if (const QString problem = scanner.source_problem(); !problem.isEmpty())
            return fail(QStringLiteral("cannot load %1: %2").arg(file, problem));
    } else {
        // A missing volume is only a warning here; the listing below still prints from the scan
        // file.
        std::fprintf(stderr, "kestrafind-cli: the scanned volume %s is not present\n",
                     printable(device_path).toLocal8Bit().constData());
    }
    const bool json = parser.isSet(QStringLiteral("json"));
    const QString recover = parser.value(QStringLiteral("recover"));
    const QString report = parser.value(QStringLiteral("report"));
    // Hashing reads the volume: only when it is there.
    const bool hash = present && (parser.isSet(QStringLiteral("hash")) || !recover.isEmpty()) &&
                      (json || !report.isEmpty());
    QString hash_error;
    // The same list feeds both the printed listing and the report.
    const std::vector<report_file> files = raw_report_files(scanner, hash, &hash_error);
    print_raw_report(scanner, json, &files, volume_offset(volume));
    // A hashing failure is reported after the listing was printed.
    if (!hash_error.isEmpty()) return fail(hash_error);
    if (!report.isEmpty()) {
        // The report names the device of the found volume, or the recorded path when none was
        // found.
        const report_source source{present ? volume.device_name : device_path, volume_offset(volume),
                                   QStringLiteral("raw"), args};
        const QString why = write_dfxml(report, source, files);
        if (!why.isEmpty()) return fail(QStringLiteral("report not written: %1").arg(why));
    }
    if (recover.isEmpty()) return kExitOk;
    // Recovery is the last step, after the listing and report are done.
    if (!present) return fail(QStringLiteral("cannot recover: the scanned volume is not present"));
    return recover_raw(scanner, recover, parser.isSet(QStringLiteral("allow-same-device")));
}

}  // namespace cli
