#pragma once
// Shared pieces of the command-line tool: failure lines, target resolution, the
// progress line, JSON output.

#include <cstdint>
#include <functional>

#include <QElapsedTimer>

class QCommandLineParser;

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

// How long work reports its progress on stderr: a line rewritten in place on a
// terminal (nothing when stderr is not one), or one JSON object per tick for scripts.
enum class progress_format { line, jsonl };
void add_progress_option(QCommandLineParser& parser);
// Takes the parsed --progress value; false when it is neither "line" nor "jsonl".
bool apply_progress_option(const QCommandLineParser& parser);

// One progress tick. `bytes_total` 0 when unknown.
struct progress_tick {
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    int64_t files_found = 0;
};

// Writes "\rTEXT" on stderr when stderr is a terminal, or with --progress=jsonl one line
// {"bytes_done":..,"bytes_total":..,"files_found":..,"rate":..,"elapsed":..} per call
// (rate in bytes per second); finish() ends the line, or writes the last object with
// "done":true.
class progress_line {
public:
    progress_line();
    void show(const QString& text, const progress_tick& tick = {});
    void finish(const progress_tick& tick = {});

private:
    void write_json(const progress_tick& tick, bool done);

    bool tty_;
    bool jsonl_;
    bool shown_ = false;
    QElapsedTimer clock_;
};

void print_json(const QJsonDocument& doc);
void print_line(const QString& text);

// Installs a SIGINT handler that sets the flag; the caller polls it.
void catch_interrupt();
bool interrupted();

}  // namespace cli
