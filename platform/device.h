#pragma once
// A storage device opened by path: a whole disk, a partition, a volume inside a disk
// image, or a plain file. The only way engine code touches storage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>

#include <QString>

namespace platform {

// The drive geometry record of the Windows disk API, field for field.
struct disk_geometry_s {
    int64_t cylinders = 0;
    uint32_t media_type = 0;  // 12 = fixed hard disk, 11 = removable media
    uint32_t tracks_per_cylinder = 0;
    uint32_t sectors_per_track = 0;
    uint32_t bytes_per_sector = 0;
};

inline constexpr uint32_t kMediaFixed = 12;
inline constexpr uint32_t kMediaRemovable = 11;

// The usual translation geometry for a device that reports none.
disk_geometry_s default_geometry(uint64_t size_bytes, uint32_t sector_size);

enum class open_mode { read_only, read_write };

// What went wrong, in words a user can act on. `code` is an errno value (0 = no error).
struct io_error {
    int code = 0;
    QString message;
    explicit operator bool() const { return code != 0; }
};

class Device {
public:
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Size in bytes. Fixed for the lifetime of the object.
    virtual uint64_t size() const = 0;
    // Logical sector size in bytes (512 for images and most disks).
    virtual uint32_t sector_size() const = 0;
    // False for a plain image file: it has no sector size of its own (sector_size() then
    // says 512), and the file system inside it tells which size it was made for.
    virtual bool sector_size_known() const { return true; }
    virtual disk_geometry_s geometry() const;
    virtual bool writable() const { return false; }
    // True while the medium is present (the removable-media check).
    virtual bool media_present() { return true; }
    // Whether reads and writes must be sector-aligned in offset and length. Callers
    // never need to care: read_at and write_at bounce unaligned requests.
    virtual bool needs_aligned_io() const { return false; }
    // The first offset at or after `offset` whose bytes may be other than zeros: the holes
    // of a sparse image file read as zeros, so a search for on-disk structures can pass
    // over them unread. size() when only zeros follow; `offset` itself when the device
    // cannot tell (disks, and any error asking).
    virtual uint64_t data_from(uint64_t offset) const { return offset; }

    // Reads exactly `length` bytes at `offset`. A request reaching past size() fails
    // with EINVAL and reads nothing; a failed read leaves `buffer` unspecified.
    io_error read_at(uint64_t offset, void* buffer, size_t length);
    // Writes exactly `length` bytes; fails with EROFS on a read-only device.
    io_error write_at(uint64_t offset, const void* buffer, size_t length);

    // The path the device was opened by.
    const QString& path() const { return path_; }

protected:
    explicit Device(QString path) : path_(std::move(path)) {}
    // Backends implement these; they see only in-range requests, aligned when
    // needs_aligned_io() is true.
    virtual io_error do_read(uint64_t offset, void* buffer, size_t length) = 0;
    virtual io_error do_write(uint64_t offset, const void* buffer, size_t length);

private:
    io_error bounce_read(uint64_t offset, void* buffer, size_t length);
    io_error bounce_write(uint64_t offset, const void* buffer, size_t length);
    QString path_;
};

// Opens a disk, partition, image or file. Besides plain paths it accepts the volume
// paths the catalog hands out for volumes inside image files ("IMAGE@N", N = partition
// number, 0 for an image without a partition table). Returns null and fills `error`
// when the path cannot be opened.
std::unique_ptr<Device> open_device(const QString& path, open_mode mode, io_error* error);

// A byte range of another device, seen as a device of its own (a partition).
class SliceDevice final : public Device {
public:
    SliceDevice(std::shared_ptr<Device> base, uint64_t offset, uint64_t length, QString path);
    uint64_t size() const override { return length_; }
    uint32_t sector_size() const override { return base_->sector_size(); }
    bool sector_size_known() const override { return base_->sector_size_known(); }
    bool writable() const override { return base_->writable(); }
    bool media_present() override { return base_->media_present(); }
    uint64_t data_from(uint64_t offset) const override;

protected:
    io_error do_read(uint64_t offset, void* buffer, size_t length) override;
    io_error do_write(uint64_t offset, const void* buffer, size_t length) override;

private:
    std::shared_ptr<Device> base_;
    uint64_t offset_;
    uint64_t length_;
};

// Bytes in memory, for tests, fuzzers and tools. Can simulate unreadable ranges,
// aligned-only access, removed media and a sector size other than 512.
class MemoryDevice final : public Device {
public:
    explicit MemoryDevice(QByteArray bytes, uint32_t sector_size = 512, bool writable = true,
                          QString path = QStringLiteral("memory"));
    uint64_t size() const override { return static_cast<uint64_t>(bytes_.size()); }
    uint32_t sector_size() const override { return sector_size_; }
    bool sector_size_known() const override { return sector_size_known_; }
    bool writable() const override { return writable_; }
    bool media_present() override { return media_present_; }
    bool needs_aligned_io() const override { return aligned_only_; }

    // Reads touching [offset, offset + length) fail with EIO.
    void add_bad_range(uint64_t offset, uint64_t length);
    // Off: behave as an image file, whose sector size its file system decides.
    void set_sector_size_known(bool on) { sector_size_known_ = on; }
    void set_aligned_only(bool on) { aligned_only_ = on; }
    void set_media_present(bool on) { media_present_ = on; }
    const QByteArray& bytes() const { return bytes_; }
    // How many do_read calls reached the backend: lets tests see batching.
    uint64_t read_calls() const { return read_calls_; }

protected:
    io_error do_read(uint64_t offset, void* buffer, size_t length) override;
    io_error do_write(uint64_t offset, const void* buffer, size_t length) override;

private:
    QByteArray bytes_;
    uint32_t sector_size_;
    bool writable_;
    bool aligned_only_ = false;
    bool media_present_ = true;
    bool sector_size_known_ = true;
    uint64_t read_calls_ = 0;
    struct range {
        uint64_t offset, length;
    };
    std::vector<range> bad_;
};

}  // namespace platform
