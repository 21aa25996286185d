#pragma once
// Shared pieces of the command-line tool: failure lines, target resolution, the
// progress line, JSON output.

#include <cstdint>
#include <functional>
#include <vector>

#include <QElapsedTimer>

class QCommandLineParser;

#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include "devices/volume_list.h"
#include "scan/output_names.h"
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

// "IMAGE: the image is 12 MB, shorter than the 32 MB volume it holds" when the volume
// lies in an image that was cut short; empty otherwise.
QString short_of(const volume_item_s& volume);

// The path a volume is opened by: its volume name without the trailing separator.
QString volume_source(const volume_item_s& volume);

// A drive named by its path, or an image file (attached as a drive).
bool resolve_drive(const QString& target, int* drive_index, QString* error);

// Runs one scan through the driver on `volume`, with a progress line on stderr while it
// runs (Ctrl-C stops it and keeps what was found); returns when it has ended. `counts`
// gives the counters of the line; by default entries read and found. The error is empty
// unless the scan could not start or could not read the volume.
scan_error_s run_scan(scan_driver_c& driver, const volume_item_s& volume, scan_mode mode,
                      const std::function<QString()>& counts = {});

// Makes the recovery folder and checks it before anything is copied: not on the storage
// `source` is read from (unless `allow_same_device`), room for every file, no file above
// the destination's size limit. Empty, or the one line that says why not.
QString prepare_destination(const QString& folder, const QString& source,
                            const std::vector<scan::planned_file>& files, bool allow_same_device);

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

// A name from a disk made safe for a terminal: control characters (C0, DEL, C1) show as
// "\x1b", and line separators and text-direction overrides as "\u202e", so that a name
// can neither drive the terminal nor forge a line of output. JSON output keeps names as
// they are.
QString printable(const QString& name);

// The failure line's reason without the target path when it starts with it.
QString reason_for(const QString& target, const QString& why);

void print_json(const QJsonDocument& doc);
void print_line(const QString& text);

// Installs a SIGINT handler that sets the flag; the caller polls it.
void catch_interrupt();
bool interrupted();

}  // namespace cli
