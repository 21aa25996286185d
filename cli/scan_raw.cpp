#include <cstdio>

#include <QFileInfo>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/forensic_report.h"
#include "cli/found_report.h"
#include "cli/raw_report.h"
#include "platform/device.h"
#include "scan/raw_recovery.h"
#include "scan/raw_scan_file.h"

namespace cli {

int scan_raw(const scan_options& options) {
    volume_item_s volume;
    QString error;
    const QFileInfo info(options.target);
    if (options.partition < 0 && info.isFile() && !options.target.startsWith(QLatin1String("/dev/"))) {
        // A deep scan of an image file reads all of it, partitioned or not, and the gaps
        // between partitions too.
        if (info.size() == 0) return fail(QStringLiteral("%1: the image is empty").arg(options.target));
        volume.device_name = info.absoluteFilePath();
        volume.volume_name = volume.device_name + u'/';
        volume.path = volume.device_name;
        volume.total_bytes = uint64_t(info.size());
    } else if (!resolve_target(options.target, options.partition, &volume, &error)) {
        return fail(error);
    }
    const QString device = volume_source(volume);
    uint64_t device_bytes = 0;
    {
        // The scanner reports nothing when it cannot read the volume; say why up front.
        platform::io_error io;
        const auto opened = platform::open_device(device, platform::open_mode::read_only, &io);
        if (!opened) return fail(io.message);  // names the device and says why
        device_bytes = opened->size();
    }
    // A scan can take hours: a scan file that could not be written is refused before it.
    QString save_file;
    if (!options.save_file.isEmpty()) {
        QString why;
        switch (scan::scan_file_target(options.save_file, device, &save_file, &why)) {
            case scan::save_target::refused:
                return fail(QStringLiteral("scan not saved: %1").arg(why));
            case scan::save_target::exists:
                if (!options.force) return fail(QStringLiteral("scan not saved: %1; --force replaces it").arg(why));
                break;
            case scan::save_target::ok:
                break;
        }
    }
    // A deep scan of a volume cut short still finds what is there; say that it is short.
    if (const QString short_text = short_of(volume); !short_text.isEmpty())
        std::fprintf(stderr, "kestrafind-cli: warning: %s\n", printable(short_text).toLocal8Bit().constData());
    load_carve_config();

    scan_driver_c driver;
    driver.raw().set_cluster_size(options.cluster_size);
    if (const scan_error_s failed = run_scan(driver, volume, scan_mode::deep, [&driver] {
            return QStringLiteral("found %1").arg(driver.found_so_far());
        }))
        return fail(QStringLiteral("%1: %2").arg(options.target, failed.detail));
    raw_recovery_c& scanner = driver.raw();

    // Byte runs always (they cost nothing); hashes when asked for or when recovering,
    // since then they say what was written.
    QString hash_error;
    const bool hash = options.hash || !options.recover_dir.isEmpty();
    const std::vector<report_file> files =
        raw_report_files(scanner, hash && (options.json || !options.report_file.isEmpty()), &hash_error);
    const raw_scan_extent extent{scanner.scanned_bytes(), device_bytes};
    print_raw_report(scanner, options.json, &files, volume_offset(volume), &extent);
    int status = kExitOk;
    if (!hash_error.isEmpty()) status = fail(hash_error);
    if (!options.report_file.isEmpty()) {
        const report_source source{volume.device_name.isEmpty() ? options.target : volume.device_name,
                                   volume_offset(volume), QStringLiteral("raw"), options.command_line};
        const QString why = write_dfxml(options.report_file, source, files);
        if (!why.isEmpty()) status = fail(QStringLiteral("report not written: %1").arg(why));
    }
    if (!save_file.isEmpty()) {
        QString why;
        if (!driver.save_scan_file(save_file, &why, options.force))
            status = fail(QStringLiteral("scan not saved: %1").arg(why));
        else if (!options.json)
            print_line(QStringLiteral("scan saved to %1").arg(printable(save_file)));
    }
    if (!options.recover_dir.isEmpty() &&
        recover_raw(scanner, options.recover_dir, options.allow_same_device) != kExitOk)
        status = kExitFailed;
    return status;
}

}  // namespace cli
