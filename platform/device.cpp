/*
 * Implements the shared device layer and two devices built on it. read_at and write_at check the
 * range, then send a request straight to the backend's do_read or do_write, or through a
 * whole-sector scratch buffer when needs_aligned_io() is set and the request is unaligned.
 * SliceDevice shifts a partition's offsets by its start and passes them to its base device's
 * read_at and write_at. MemoryDevice serves tests from a QByteArray and can simulate bad ranges,
 * aligned-only access and a missing medium. default_geometry supplies the 255-head, 63-sector
 * translation.
 */
#include "platform/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

disk_geometry_s default_geometry(uint64_t size_bytes, uint32_t sector_size) {
    disk_geometry_s g;
    g.bytes_per_sector = sector_size ? sector_size : 512;
    g.tracks_per_cylinder = 255;
    g.sectors_per_track = 63;
    g.media_type = kMediaFixed;
    // Cylinders is the capacity over one cylinder's bytes, truncated: 8 GiB with 512-byte sectors
    // gives 8589934592 / 8225280 = 1044.
    g.cylinders = static_cast<int64_t>(size_bytes / (uint64_t{255} * 63 * g.bytes_per_sector));
    return g;
}

disk_geometry_s Device::geometry() const { return default_geometry(size(), sector_size()); }

static io_error range_error(uint64_t offset, size_t length, uint64_t size) {
    return {EINVAL, QStringLiteral("request of %1 bytes at offset %2 lies beyond the end (%3 bytes)")
                        .arg(length)
                        .arg(offset)
                        .arg(size)};
}

io_error Device::read_at(uint64_t offset, void* buffer, size_t length) {
    if (length == 0) return {};
    // The order matters: offset is checked against size() first, so size() - offset cannot wrap,
    // and offset + length is never formed, so it cannot overflow. Size 1000, offset 990, length
    // 20: 20 > 10 gives EINVAL.
    if (offset > size() || length > size() - offset) return range_error(offset, length, size());
    const uint64_t ss = sector_size();
    if (needs_aligned_io() && (offset % ss != 0 || length % ss != 0))
        return bounce_read(offset, buffer, length);
    return do_read(offset, buffer, length);
}

io_error Device::write_at(uint64_t offset, const void* buffer, size_t length) {
    // The writable check comes before the zero-length shortcut, so even an empty write to a
    // read-only device fails with EROFS.
    if (!writable()) return {EROFS, QStringLiteral("%1 is open for reading only").arg(path_)};
    if (length == 0) return {};
    if (offset > size() || length > size() - offset) return range_error(offset, length, size());
    const uint64_t ss = sector_size();
    if (needs_aligned_io() && (offset % ss != 0 || length % ss != 0))
        return bounce_write(offset, buffer, length);
    return do_write(offset, buffer, length);
}

io_error Device::do_write(uint64_t, const void*, size_t) {
    return {EROFS, QStringLiteral("%1 cannot be written").arg(path_)};
}

// Reads the whole sectors covering the request into a scratch buffer, a bounded
// piece at a time, and copies out the wanted bytes.
io_error Device::bounce_read(uint64_t offset, void* buffer, size_t length) {
    const uint64_t ss = sector_size();
    // Each pass copies at most 1 MiB of wanted bytes, so the scratch buffer stays near 1 MiB
    // whatever the request. With 512-byte sectors, offset 700 and length 100: first 512, skip 188,
    // span 512, and 100 bytes are copied in one pass.
    constexpr uint64_t kPiece = 1 << 20;
    std::vector<uint8_t> scratch;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const uint64_t first = offset / ss * ss;
        const uint64_t skip = offset - first;
        const uint64_t want = std::min<uint64_t>(length, kPiece);
        uint64_t span = (skip + want + ss - 1) / ss * ss;
        // On a device whose size is not a sector multiple the span stops at size(). The earlier
        // range check keeps the wanted bytes inside it.
        span = std::min(span, size() - first);  // the last sector may be partial
        scratch.resize(span);
        if (auto e = do_read(first, scratch.data(), span)) return e;
        const uint64_t got = std::min<uint64_t>(want, span - skip);
        std::memcpy(out, scratch.data() + skip, got);
        out += got;
        offset += got;
        length -= got;
    }
    return {};
}

io_error Device::bounce_write(uint64_t offset, const void* buffer, size_t length) {
    const uint64_t ss = sector_size();
    const uint64_t first = offset / ss * ss;
    // A read-modify-write done in one piece. The covering sectors are read whole, the caller's
    // bytes are laid over them and the whole span is written back. A failed read returns before
    // anything is written.
    const uint64_t end = std::min(size(), (offset + length + ss - 1) / ss * ss);
    std::vector<uint8_t> scratch(end - first);
    if (auto e = do_read(first, scratch.data(), scratch.size())) return e;
    std::memcpy(scratch.data() + (offset - first), buffer, length);
    return do_write(first, scratch.data(), scratch.size());
}

SliceDevice::SliceDevice(std::shared_ptr<Device> base, uint64_t offset, uint64_t length,
                         QString path)
    : Device(std::move(path)), base_(std::move(base)), offset_(offset), length_(length) {
    // Offset and length are clamped to the base device: base 1000 bytes, offset 1200, length 50
    // becomes offset 1000, length 0.
    if (offset_ > base_->size()) offset_ = base_->size();
    length_ = std::min(length_, base_->size() - offset_);
}

uint64_t SliceDevice::data_from(uint64_t offset) const {
    if (offset >= length_) return length_;
    const uint64_t at = base_->data_from(offset_ + offset);
    // A base answer below the asked position is treated as "cannot tell" and the asked offset is
    // returned.
    if (at < offset_ + offset) return offset;
    // The base answer is turned back into slice offsets and clamped to the slice end. Slice at 1
    // MiB, data at base 3 MiB, length 4 MiB gives 2 MiB.
    return std::min(at - offset_, length_);
}

io_error SliceDevice::do_read(uint64_t offset, void* buffer, size_t length) {
    // The request goes through the base's read_at, not its do_read, so the base's own range check
    // and sector bouncing still apply.
    return base_->read_at(offset_ + offset, buffer, length);
}

io_error SliceDevice::do_write(uint64_t offset, const void* buffer, size_t length) {
    return base_->write_at(offset_ + offset, buffer, length);
}

MemoryDevice::MemoryDevice(QByteArray bytes, uint32_t sector_size, bool writable, QString path)
    : Device(std::move(path)),
      bytes_(std::move(bytes)),
      sector_size_(sector_size),
      writable_(writable) {}

void MemoryDevice::add_bad_range(uint64_t offset, uint64_t length) {
    bad_.push_back({offset, length});
}

io_error MemoryDevice::do_read(uint64_t offset, void* buffer, size_t length) {
    // The counter is raised before the simulated failures, so failed calls are counted too.
    ++read_calls_;
    if (!media_present_) return {ENOMEDIUM, QStringLiteral("no medium in %1").arg(path())};
    if (aligned_only_ && (offset % sector_size_ || length % sector_size_))
        return {EINVAL, QStringLiteral("unaligned request reached an aligned-only device")};
    for (const auto& r : bad_) {
        // This is an overlap test on half-open ranges. The error names the first bad byte inside
        // the request: reading 0..4096 over a bad range at 1000 reports offset 1000.
        if (offset < r.offset + r.length && r.offset < offset + length)
            return {EIO, QStringLiteral("input/output error at offset %1").arg(std::max(offset, r.offset))};
    }
    std::memcpy(buffer, bytes_.constData() + offset, length);
    return {};
}

io_error MemoryDevice::do_write(uint64_t offset, const void* buffer, size_t length) {
    // Writes see only the alignment simulation. Bad ranges and the medium flag affect reads alone,
    // and write_at has already checked writable().
    if (aligned_only_ && (offset % sector_size_ || length % sector_size_))
        return {EINVAL, QStringLiteral("unaligned request reached an aligned-only device")};
    std::memcpy(bytes_.data() + offset, buffer, length);
    return {};
}

}  // namespace platform
