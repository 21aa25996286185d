#pragma once
// The backup a repair makes before it writes: every sector it will overwrite, in one file
// that undoes the repair.
//
// Layout: the saved byte ranges one after another from offset 0 (so an MBR-only backup
// starts with the old sector 0), then a 512-byte trailer:
//   0   8  "KFPTBAK1"
//   8   4  sector size of the drive (u32 LE)
//   12  4  number of ranges N, 1-16
//   16  8  drive size in bytes
//   24  N*24  per range: drive offset (u64), length (u64), CRC-32 of its bytes (u32), 0 (u32)
//   508 4  CRC-32 of trailer bytes 0-507
// Range k lies in the file at the sum of the lengths before it.

#include <cstdint>
#include <vector>

#include <QString>
#include <QStringList>

#include "partition/table.h"
#include "platform/device.h"

namespace partition {

// Saves what `writes` will overwrite to `backup_file` (which must not exist), checks it
// reads back, then writes, and checks each write reads back. Nothing is written to the
// device unless the backup is complete. Returns 0, or -1 with `message` saying why and
// whether anything was written.
int apply_writes(platform::Device& device, const std::vector<sector_write_s>& writes,
                 uint32_t sector_bytes, const QString& backup_file, QString* message,
                 bool* wrote_something = nullptr);

// Writes the ranges of a backup back onto `device`. Refuses a backup made on a drive of
// another size or one that does not check out. A plain 512-byte file (the old backup
// form) is taken as sector 0.
int undo_repair(platform::Device& device, const QString& backup_file, QString* message);

// The dd commands that do what undo_repair does, one per range.
QStringList undo_commands(const QString& backup_file, const QString& target, QString* error);

}  // namespace partition
