#pragma once
// Shared pieces of the command-line tool: failure lines, target resolution, the
// progress line, JSON output.

#include <functional>

#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include "devices/volume_list.h"
#include "scan/scan_driver.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints "kestrafind-cli: MESSAGE" on stderr and returns kExitFailed.
int fail(const QString& message);
// Prints the usage error and a hint, returns kExitUsage.
int usage_error(const QString& message);

// Attaches each image, printing a clear line and returning false on the first failure.
bool attach_images(const QStringList& images);

// A volume named by its volume name, device node or mount path, or an image file (a
// bare file-system image is the volume; a partitioned one needs `partition` >= 1).
// Attaches the image when it is one. On failure returns false and fills `error`.
bool resolve_target(const QString& target, int partition, volume_item_s* out, QString* error);

// A drive named by its path, or an image file (attached as a drive).
bool resolve_drive(const QString& target, int* drive_index, QString* error);

// Runs one scan through the driver on `volume`, with a progress line on stderr while it
// runs (Ctrl-C stops it and keeps what was found); returns when it has ended. `counts`
// gives the counters of the line; by default entries read and found. The error is empty
// unless the scan could not start or could not read the volume.
scan_error_s run_scan(scan_driver_c& driver, const volume_item_s& volume, scan_mode mode,
                      const std::function<QString()>& counts = {});

// Writes "\rTEXT" on stderr when stderr is a terminal; finish() ends the line.
class progress_line {
public:
    progress_line();
    void show(const QString& text);
    void finish();

private:
    bool tty_;
    bool shown_ = false;
};

void print_json(const QJsonDocument& doc);
void print_line(const QString& text);

// Installs a SIGINT handler that sets the flag; the caller polls it.
void catch_interrupt();
bool interrupted();

}  // namespace cli
