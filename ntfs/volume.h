#pragma once
// An NTFS volume opened for reading: the boot sector, the location of every MFT record
// (the MFT's own runlist, which is often fragmented), record reads in large batches,
// gathering a file's attributes across extension records, and copying a file's unnamed
// data stream out. Never writes to the device.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "ntfs/format.h"
#include "platform/device.h"

namespace ntfs {

// Results of the library calls; every failure is negative.
inline constexpr int kOk = 0;
inline constexpr int kErrArgument = -1;      // bad context, device name or record id
inline constexpr int kErrOpen = -2;          // the device cannot be found or opened
inline constexpr int kErrNotNtfs = -3;       // no NTFS boot sector
inline constexpr int kErrMft = -4;           // $MFT's own record is unreadable or corrupt
inline constexpr int kErrRead = -5;          // a read failed (recovered file kept, with zeros)
inline constexpr int kErrCorrupt = -6;       // the record or its runlist is damaged
inline constexpr int kErrNoData = -7;        // the record has no unnamed data stream
inline constexpr int kErrEncrypted = -8;     // EFS-encrypted data cannot be recovered
inline constexpr int kErrUnsupported = -9;   // compressed with a unit this reader rejects
inline constexpr int kErrOutput = -10;       // the destination file cannot be written
inline constexpr int kErrOverwritten = -11;  // a deleted file's clusters are in use again
                                             // (file written as found)

// The failure in words, for front ends.
const char* error_text(int code);

// Bounds on what a damaged volume can make us do.
inline constexpr size_t kMaxExtensionRecords = 4096;
inline constexpr uint64_t kMaxAttributeListBytes = 8u * 1024 * 1024;

// A record with its fixups applied and its attributes parsed.
struct loaded_record_s {
    uint64_t id = 0;
    std::vector<uint8_t> bytes;
    record_s record;
};

// Every attribute of one file: its base record first, then the extension records named
// by its $ATTRIBUTE_LIST.
struct file_s {
    std::vector<loaded_record_s> records;
    const record_s& base() const { return records.front().record; }
};

class volume_c {
public:
    // Reads the boot sector and $MFT's own record. On failure returns null and sets
    // `error` to kErrNotNtfs or kErrMft.
    static std::unique_ptr<volume_c> open(std::unique_ptr<platform::Device> device, int* error);

    const boot_sector_s& boot() const { return boot_; }
    uint32_t record_size() const { return boot_.record_size; }
    // Records the MFT holds (its data size over the record size, within its runlist).
    uint64_t record_count() const { return records_; }
    platform::Device& device() { return *device_; }

    // Reads `count` consecutive raw records (no fixups) from `first` into `out`, one
    // device read per contiguous piece of the MFT.
    bool read_records(uint64_t first, size_t count, uint8_t* out);
    // One record, fixups applied and parsed. kOk, kErrRead or kErrCorrupt.
    int load_record(uint64_t id, loaded_record_s* out);
    // The base record and its extension records.
    int load_file(uint64_t id, file_s* out);

    // Reads stream bytes [offset, offset + length) through `runs` (sorted by VCN);
    // holes read as zeros. False when a byte is not mapped or a read fails.
    bool read_runs(const std::vector<run_s>& runs, uint64_t offset, size_t length, uint8_t* out);

    // Bytes of the clusters $Bitmap marks free; none when the bitmap cannot be read.
    std::optional<uint64_t> free_bytes();

    // Writes the unnamed $DATA stream of `file` to `path`, created new (an existing name
    // or a symbolic link there is kErrOutput). kOk or a failure code; after a read failure
    // the file is kept with zeros where the device gave nothing; after kErrOutput nothing
    // is left behind and output_error() says why.
    int recover_data(const file_s& file, const QString& path);
    const QString& output_error() const { return output_error_; }

private:
    volume_c(std::unique_ptr<platform::Device> device, boot_sector_s boot)
        : device_(std::move(device)), boot_(boot) {}
    int load_mft();
    bool read_attribute_value(const loaded_record_s& rec, const attribute_s& a, uint64_t limit,
                              bool slack, std::vector<uint8_t>* out);

    void load_bitmap();
    // Whether any cluster of `runs` is allocated now, by the volume's $Bitmap (read once).
    // False when the bitmap cannot be read: then nothing is known.
    bool clusters_in_use(const std::vector<run_s>& runs, uint64_t size);

    std::unique_ptr<platform::Device> device_;
    boot_sector_s boot_;
    QString output_error_;
    std::vector<uint8_t> bitmap_;
    bool bitmap_loaded_ = false;
    std::vector<run_s> mft_runs_;
    uint64_t records_ = 0;
};

// What the listing needs of a file, gathered from one or more of its records.
struct summary_s {
    bool have_name = false;
    bool name_is_dos = false;
    uint64_t parent = 0;           // record number
    uint16_t parent_sequence = 0;  // the parent's sequence number when the name was made
    char16_t name[260] = {};       // zero-terminated, at most 259 units
    bool have_standard_info = false;
    int64_t created = 0;
    int64_t modified = 0;
    int64_t name_created = 0;  // from $FILE_NAME, when $STANDARD_INFORMATION is missing
    int64_t name_modified = 0;
    bool have_size = false;
    uint64_t size = 0;
    uint64_t name_size = 0;
    bool has_attribute_list = false;
};
// Takes the names, times and data size found in one parsed record into `s`. A Win32 or
// POSIX name replaces a DOS 8.3 one; the first such name stays.
void summarize(std::span<const uint8_t> bytes, const record_s& record, summary_s* s);
// Takes one $FILE_NAME into `s` by the same rule.
void take_file_name(const file_name_s& fn, summary_s* s);

}  // namespace ntfs
