/*
 * Implements the C-style scan interface on top of volume_c. Start-up resolves a device name
 * through the platform catalog, opens the volume and stores a heap-allocated scan_state pointer
 * inside the caller's context block, next to a magic word. ntfs_scan_next walks MFT record ids in
 * order, reading records in batches of about 1 MiB and applying fixups; when an attribute list
 * requires it, it merges names and sizes from extension records, then writes one 576-byte entry
 * per named base record. Every entry point goes through state_of, so start-up must precede the
 * others and cleanup, which frees the state and zeroes the block, comes last.
 */
#include "ntfs/ntfs_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <QFile>

#include "ntfs/volume.h"
#include "platform/catalog.h"

namespace ntfs {

namespace {

// Written at offset 4 at start-up; state_of refuses a block that is marked open but lacks this
// word, so a foreign block is never read back as a pointer.
constexpr uint32_t kContextMagic = 0x4B46544E;  // marks a context this library opened
constexpr size_t kContextMagicOffset = 4;
// The scan_state pointer is stored here as raw bytes; offset 16 keeps it clear of the open flag at
// 0 and the 64-bit total at 8.
constexpr size_t kContextStateOffset = 16;
// With 1024-byte records a batch holds 1024 records; record_bytes divides this by the record size
// and keeps at least one.
constexpr size_t kBatchBytes = 1024 * 1024;  // MFT bytes per device read


// Owned through the pointer in the context block and freed by ntfs_scan_cleanup.
struct scan_state {
    std::unique_ptr<volume_c> volume;
    uint64_t next = 0;  // the next record id to look at
    std::vector<uint8_t> batch;
    // The batch covers ids [batch_first, batch_first + batch_count); the count is 0 before the
    // first read, so the first id always starts a batch.
    uint64_t batch_first = 0;
    size_t batch_count = 0;
    bool batch_read = false;  // false: the batch read failed, fall back to single records
    record_s record;          // scratch, reused so the walk does not allocate per record
    // Filled by load_file only when a record needs its extension records; its contents are read
    // only in the iteration that loaded them.
    file_s file;
    // Folders found reused since a deleted entry named them: record number -> reused.
    std::unordered_map<uint64_t, bool> reused_parents;
};

// The caller's context block.
std::span<uint8_t> block(void* context) {
    // A fixed 8248-byte view, so the byte readers check each field offset against the block size.
    return {static_cast<uint8_t*>(context), kNtfsContextBytes};
}

// Null for a null context, a block not marked open, or one without the magic word; only after
// those checks is the pointer copied back out.
scan_state* state_of(void* context) {
    if (!context) return nullptr;
    auto* c = static_cast<uint8_t*>(context);
    if (ondisk::le32(block(context), kNtfsContextOpen) == 0 ||
        ondisk::le32(block(context), kContextMagicOffset) != kContextMagic)
        return nullptr;
    scan_state* s = nullptr;
    std::memcpy(&s, c + kContextStateOffset, sizeof s);
    return s;
}

// Counter C is an int32 field, so the visited count is clamped to INT32_MAX before it is stored.
void set_counter(void* context, uint64_t visited) {
    const auto v = static_cast<uint32_t>(
        std::min<uint64_t>(visited, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
    ondisk::put_le32(block(context), kNtfsContextCounterC, v);
}

// Raw bytes of record `id` from the current batch, reading the next batch when needed.
// Null when the record cannot be read.
uint8_t* record_bytes(scan_state& s, uint64_t id) {
    // Callers pass only ids below record_count, which keeps the subtraction below from wrapping. A
    // new batch starts at id and never runs past the last record; with 4096-byte records that is
    // 256 per batch, and id = count - 10 gives a batch of 10.
    const uint32_t rs = s.volume->record_size();
    if (id < s.batch_first || id >= s.batch_first + s.batch_count) {
        const size_t per_batch = std::max<size_t>(1, kBatchBytes / rs);
        s.batch_first = id;
        s.batch_count =
            static_cast<size_t>(std::min<uint64_t>(per_batch, s.volume->record_count() - id));
        s.batch.resize(s.batch_count * rs);
        s.batch_read = s.volume->read_records(id, s.batch_count, s.batch.data());
    }
    uint8_t* p = s.batch.data() + (id - s.batch_first) * rs;
    // After a failed batch read, each record is read on its own into its slot, so a bad sector
    // loses only the records it holds.
    if (!s.batch_read && !s.volume->read_records(id, 1, p)) return nullptr;
    return p;
}

// Whether the folder `parent` that a deleted entry names has been deleted and its record
// given to another file since: it is in use again under a newer sequence number. Such an
// entry is listed at the root rather than inside an unrelated folder.
bool parent_reused(scan_state& s, uint64_t parent, uint16_t sequence) {
    // A sequence of 0 gives nothing to compare against, and an out-of-range parent has no record,
    // so both count as not reused.
    if (sequence == 0 || parent >= s.volume->record_count()) return false;
    // Each parent is read from the device at most once per context; false answers are cached too.
    auto known = s.reused_parents.find(parent);
    if (known != s.reused_parents.end()) return known->second;
    // Sequence and flags sit in the first sector, away from the fixup words.
    namespace rec = ondisk::mft_record;
    std::vector<uint8_t> raw(s.volume->record_size());
    bool reused = false;
    // An unreadable record, or one without the FILE signature, counts as not reused.
    if (s.volume->read_records(parent, 1, raw.data()) && ondisk::starts_with(raw, rec::magic, rec::kMagic)) {
        const uint16_t current = ondisk::get(raw, rec::sequence);
        const bool in_use = (ondisk::get(raw, rec::flags) & kRecordInUse) != 0;
        // The parent is reused only when it is in use now under a different sequence; for example,
        // the entry stored 5 and the record is in use with 6.
        reused = in_use && current != sequence;
    }
    s.reused_parents.emplace(parent, reused);
    return reused;
}

}  // namespace

// Accepts "/dev/hd", a letter byte from 'a' upward, then at least one decimal digit and nothing
// after. Numbers above 1000000 are refused. "/dev/hdb12" gives disk 1, partition 12.
bool parse_device_name(const char* name, int* disk, int* partition) {
    if (!name || std::strncmp(name, "/dev/hd", 7) != 0) return false;
    const unsigned char letter = static_cast<unsigned char>(name[7]);
    if (letter < 'a') return false;
    const char* p = name + 8;
    if (*p < '0' || *p > '9') return false;
    long number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > 1000000) return false;
    }
    if (*p != 0) return false;
    *disk = letter - 'a';
    *partition = static_cast<int>(number);
    return true;
}

// Any earlier state behind the context is released first, and cleanup zeroes the block, so a
// failed open leaves the block zeroed and start-up may be repeated.
int scan_startup_on_device(std::unique_ptr<platform::Device> device, void* context) {
    if (!context) return kErrArgument;
    ntfs_scan_cleanup(context);
    int error = kOk;
    auto volume = volume_c::open(std::move(device), &error);
    if (!volume) return error;
    auto* s = new scan_state;
    s->volume = std::move(volume);
    auto* c = static_cast<uint8_t*>(context);
    std::memset(c, 0, kNtfsContextBytes);
    ondisk::put_le32(block(context), kNtfsContextOpen, 1);
    ondisk::put_le32(block(context), kContextMagicOffset, kContextMagic);
    // The total is the same record count ntfs_scan_next walks to, so counter C reaches it at the
    // end.
    ondisk::put_le64(block(context), kNtfsContextTotal, s->volume->record_count());
    std::memcpy(c + kContextStateOffset, &s, sizeof s);
    return kOk;
}

// Returns an empty string when the context is not open.
QString recover_output_error(const void* context) {
    const scan_state* s = state_of(const_cast<void*>(context));
    return s ? s->volume->output_error() : QString();
}

}  // namespace ntfs

using namespace ntfs;

// Tries the catalog entry's volume name first and then its device name, both read-only; if neither
// opens, the result is kErrOpen.
extern "C" int ntfs_scan_startup(const char* device_name, void* context) {
    if (!context) return kErrArgument;
    int disk = 0, partition = 0;
    if (!parse_device_name(device_name, &disk, &partition)) return kErrArgument;
    auto& catalog = platform::catalog();
    auto volume = catalog.find_volume(disk, partition);
    if (!volume) return kErrOpen;
    platform::io_error error;
    auto device = catalog.open(volume->volume_name, platform::open_mode::read_only, &error);
    if (!device) device = catalog.open(volume->device_name, platform::open_mode::read_only, &error);
    if (!device) return kErrOpen;
    return scan_startup_on_device(std::move(device), context);
}

// s->next advances before the read, so a record that fails to read, fix up or parse is skipped for
// good while the counter still moves. Extension records and nameless records are skipped as well.
// Returns 1 at the first record that yields an entry and 0 once every id is done.
extern "C" int ntfs_scan_next(void* context, uint8_t* out) {
    scan_state* s = state_of(context);
    if (!s || !out) return 0;
    const uint64_t total = s->volume->record_count();
    while (s->next < total) {
        const uint64_t id = s->next++;
        set_counter(context, s->next);
        uint8_t* bytes = record_bytes(*s, id);
        if (!bytes) continue;
        std::span<uint8_t> rec(bytes, s->volume->record_size());
        if (apply_fixups(rec) != record_status::ok) continue;
        if (!parse_record(rec, &s->record)) continue;
        if (s->record.base_record() != 0) continue;  // an extension record, not a file
        summary_s sum;
        summarize(rec, s->record, &sum);
        const bool directory = s->record.directory();
        // Names or the data size can sit in extension records.
        bool loaded = false;
        // Extension records are loaded only when the base has an attribute list and either has no
        // name, has only a DOS name, or is a file without a size. Summarizing them then lets a
        // Win32 name replace the DOS one.
        if (sum.has_attribute_list &&
            (!sum.have_name || sum.name_is_dos || (!directory && !sum.have_size))) {
            loaded = s->volume->load_file(id, &s->file) == kOk;
            if (loaded) {
                for (size_t i = 1; i < s->file.records.size(); ++i)
                    summarize(s->file.records[i].bytes, s->file.records[i].record, &sum);
            }
        }
        // Wiped names are searched for only in deleted records: the base first, then any loaded
        // extension records.
        if (!sum.have_name && !s->record.in_use()) {
            // The name of a deleted file may survive behind an overwritten header.
            auto fn = find_wiped_file_name(rec, total);
            for (size_t i = 1; !fn && loaded && i < s->file.records.size(); ++i)
                fn = find_wiped_file_name(s->file.records[i].bytes, total);
            if (fn) take_file_name(*fn, &sum);
        }
        if (!sum.have_name) continue;
        namespace out_rec = ntfs_scan_record;
        const std::span<uint8_t> o(out, kNtfsScanRecordBytes);
        std::fill(o.begin(), o.end(), uint8_t{0});
        ondisk::put(o, out_rec::record_id, id);
        uint64_t parent = sum.parent;
        // Only deleted entries are checked, and not an entry naming itself as parent, as the root
        // does. A reused parent moves the entry to the root.
        if (!s->record.in_use() && parent != id && parent_reused(*s, parent, sum.parent_sequence))
            parent = ondisk::kNtfsRootId;
        ondisk::put(o, out_rec::parent_id, parent);
        // Directories report size 0; a file without a $DATA size falls back to the size in its
        // $FILE_NAME.
        const uint64_t size = directory ? 0 : (sum.have_size ? sum.size : sum.name_size);
        // The field is read as an int64, so sizes above INT64_MAX are clamped.
        ondisk::put(o, out_rec::size, std::min<uint64_t>(size, static_cast<uint64_t>(INT64_MAX)));
        // Times from $STANDARD_INFORMATION are preferred over those from $FILE_NAME.
        ondisk::put(o, out_rec::created,
                    static_cast<uint64_t>(sum.have_standard_info ? sum.created : sum.name_created));
        ondisk::put(o, out_rec::modified,
                    static_cast<uint64_t>(sum.have_standard_info ? sum.modified : sum.name_modified));
        uint32_t flags = directory ? kNtfsFlagDirectory : kNtfsFlagFile;
        if (!s->record.in_use()) flags |= kNtfsFlagDeleted;
        ondisk::put(o, out_rec::flags, flags);
        // The name stops at its first zero unit or after 259 units; the zeroed buffer supplies the
        // terminator, which lands at byte 574 at the latest.
        for (size_t i = 0; i < out_rec::name_units && sum.name[i]; ++i)
            ondisk::put_le16(o, out_rec::name + 2 * i, static_cast<uint16_t>(sum.name[i]));
        return 1;
    }
    return 0;
}

// Deleting a null state does nothing, so cleanup on a block that was never opened just zeroes it.
extern "C" int ntfs_scan_cleanup(void* context) {
    if (!context) return kErrArgument;
    scan_state* s = state_of(context);
    delete s;
    std::memset(context, 0, kNtfsContextBytes);
    return kOk;
}

// Every return goes through `result`, so *detail always mirrors the return value. The file is
// loaded afresh and is independent of the scan's scratch state.
extern "C" int ntfs_scan_recover(void* context, int64_t record_id, const char* path, int* detail) {
    auto result = [detail](int r) {
        if (detail) *detail = r;
        return r;
    };
    scan_state* s = state_of(context);
    if (!s || !path || record_id < 0) return result(kErrArgument);
    if (static_cast<uint64_t>(record_id) >= s->volume->record_count()) return result(kErrArgument);
    file_s file;
    if (int r = s->volume->load_file(static_cast<uint64_t>(record_id), &file); r != kOk)
        return result(r);
    return result(s->volume->recover_data(file, QFile::decodeName(path)));
}
