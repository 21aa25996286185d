// Files and block devices on Linux.

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QRegularExpression>

#include "platform/catalog.h"
#include "platform/device.h"
#include "platform/output_file.h"

namespace platform {
namespace {

// Wraps one open descriptor, either a regular image file or a block device. It owns fd_ and closes
// it on destruction. Size and sector size are read once, here, and never refreshed.
class FileDevice final : public Device {
public:
    FileDevice(QString path, int fd, bool writable, bool block)
        : Device(std::move(path)), fd_(fd), writable_(writable), block_(block) {
        // If BLKGETSIZE64 fails the size stays 0; if BLKSSZGET fails the sector size stays 512. A
        // regular file always keeps 512.
        if (block_) {
            uint64_t bytes = 0;
            if (ioctl(fd_, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
            int ss = 0;
            if (ioctl(fd_, BLKSSZGET, &ss) == 0 && ss > 0) sector_size_ = static_cast<uint32_t>(ss);
        } else {
            struct stat st{};
            if (fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
        }
    }
    ~FileDevice() override { ::close(fd_); }

    uint64_t size() const override { return size_; }
    uint32_t sector_size() const override { return sector_size_; }
    // Only a block device reports a real sector size; for an image file the 512 is the default.
    bool sector_size_known() const override { return block_; }
    bool writable() const override { return writable_; }

    disk_geometry_s geometry() const override {
        disk_geometry_s g = default_geometry(size_, sector_size_);
        struct hd_geometry hd{};
        // Zero heads or sectors are skipped, which keeps the division below from dividing by zero.
        // Example: 255 heads, 63 sectors and 512 bytes per sector make 8,225,280 bytes per
        // cylinder, so a 1,000,000,000-byte disk gives 121 cylinders (rounded down).
        if (block_ && ioctl(fd_, HDIO_GETGEO, &hd) == 0 && hd.heads && hd.sectors) {
            g.tracks_per_cylinder = hd.heads;
            g.sectors_per_track = hd.sectors;
            g.cylinders = static_cast<int64_t>(
                size_ / (uint64_t{hd.heads} * hd.sectors * g.bytes_per_sector));
        }
        if (block_) {
            // Removable block devices report it in sysfs; the catalog refines this.
            g.media_type = kMediaFixed;
        }
        return g;
    }

    // Asks for the size again on each call, so a drive whose medium was taken out (size 0, or a
    // failed ioctl) reads as empty. Files always count as present.
    bool media_present() override {
        if (!block_) return true;
        uint64_t bytes = 0;
        return ioctl(fd_, BLKGETSIZE64, &bytes) == 0 && bytes > 0;
    }

    // Returns the first offset at or after `offset` that holds data, never past the size. Block
    // devices, and offsets at or past the end, just get min(offset, size): with size 4096, offset
    // 5000 gives 4096.
    uint64_t data_from(uint64_t offset) const override {
        if (block_ || offset >= size_) return std::min(offset, size_);
        const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
        // ENXIO: nothing but a hole up to the end. Any other failure (a file system
        // without hole reporting) claims nothing.
        if (at < 0) return errno == ENXIO ? size_ : offset;
        // The clamp keeps the result within [offset, size] even if the file grew after size_ was
        // read.
        return std::clamp(static_cast<uint64_t>(at), offset, size_);
    }

protected:
    // pread may return fewer bytes than asked, so it loops, and EINTR retries at the same offset.
    // Returning 0 before `length` is done means the data ended early; that is reported as EIO.
    io_error do_read(uint64_t offset, void* buffer, size_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        while (length > 0) {
            ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                int code = errno;
                return {code, QStringLiteral("%1: read at offset %2 failed: %3")
                                  .arg(path())
                                  .arg(offset)
                                  .arg(errno_text(code))};
            }
            if (n == 0)
                return {EIO, QStringLiteral("%1: unexpected end of data at offset %2")
                                 .arg(path())
                                 .arg(offset)};
            out += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<size_t>(n);
        }
        return {};
    }

    // Loops over short writes like do_read does.
    io_error do_write(uint64_t offset, const void* buffer, size_t length) override {
        const auto* in = static_cast<const uint8_t*>(buffer);
        while (length > 0) {
            ssize_t n = ::pwrite(fd_, in, length, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) continue;
                int code = errno;
                return {code, QStringLiteral("%1: write at offset %2 failed: %3")
                                  .arg(path())
                                  .arg(offset)
                                  .arg(errno_text(code))};
            }
            in += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<size_t>(n);
        }
        // fsync runs after each do_write, so success means the data reached the device. Every call
        // pays for that flush.
        if (::fsync(fd_) != 0) {
            int code = errno;
            return {code, QStringLiteral("%1: flushing the write failed: %2")
                              .arg(path(), errno_text(code))};
        }
        return {};
    }

private:
    int fd_;
    bool writable_;
    bool block_;
    uint64_t size_ = 0;
    uint32_t sector_size_ = 512;
};

// Checks what kind of path it is before opening it. A missing path gives stat's errno, a folder
// gives EISDIR, and anything that is neither a block device nor a regular file (a character device
// or a FIFO, say) gives ENODEV.
std::unique_ptr<Device> open_plain(const QString& path, open_mode mode, io_error* error) {
    const QByteArray native = path.toLocal8Bit();
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) {
        int code = errno;
        if (error) *error = {code, QStringLiteral("%1: %2").arg(path, errno_text(code))};
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = {EISDIR, QStringLiteral("%1: is a folder, not a disk or disk image").arg(path)};
        return nullptr;
    }
    const bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode)) {
        if (error) *error = {ENODEV, QStringLiteral("%1: not a disk, volume or disk image").arg(path)};
        return nullptr;
    }
    // O_CLOEXEC keeps the descriptor out of any child process.
    const int flags = (mode == open_mode::read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = ::open(native.constData(), flags);
    if (fd < 0) {
        int code = errno;
        if (error) *error = {code, QStringLiteral("%1: %2").arg(path, errno_text(code))};
        return nullptr;
    }
    return std::make_unique<FileDevice>(path, fd, mode == open_mode::read_write, block);
}

}  // namespace

std::unique_ptr<Device> open_device(const QString& path, open_mode mode, io_error* error) {
    struct stat st{};
    // A path that exists is opened as it is, so a real file whose name ends in "@2" is never read
    // as a partition.
    if (::stat(path.toLocal8Bit().constData(), &st) == 0) return open_plain(path, mode, error);

    // "IMAGE@N": partition N of an image file (0 = the whole image).
    static const QRegularExpression image_volume(QStringLiteral("^(.+)@(\\d{1,3})$"));
    // Example: "disk.img@3" gives image "disk.img" and number 3. The regex allows only up to three
    // digits after the '@'.
    const auto m = image_volume.match(path);
    if (m.hasMatch()) {
        const QString image = m.captured(1);
        const int number = m.captured(2).toInt();
        // The image is held in a shared_ptr because each SliceDevice keeps a reference to it.
        std::shared_ptr<Device> base = open_plain(image, mode, error);
        if (!base) return nullptr;
        // Number 0 is a slice over the whole image.
        if (number == 0) return std::make_unique<SliceDevice>(base, 0, base->size(), path);
        io_error probe_error;
        // Probe errors are dropped. A failed probe and an absent partition both end in the same
        // ENOENT message, for example "disk.img: the image has no partition 3".
        auto volumes = probe_image_volumes(image, &probe_error);
        if (volumes) {
            for (const auto& v : *volumes) {
                if (v.partition_number == number)
                    return std::make_unique<SliceDevice>(base, v.start_offset, v.length, path);
            }
        }
        if (error)
            *error = {ENOENT, QStringLiteral("%1: the image has no partition %2").arg(image).arg(number)};
        return nullptr;
    }
    // A path that matches neither case goes to open_plain, which reports stat's error.
    return open_plain(path, mode, error);
}

}  // namespace platform
