#pragma once
// Files the program creates for the user: recovered files, previews, scan files. Each
// is created new, never through a symbolic link and never onto something that already
// has the name, so a link planted in a shared folder cannot redirect a write and nothing
// the user did not name is replaced. An unfinished file is removed, or kept under
// "NAME.partial" when its bytes are worth having.

#include <cstddef>
#include <cstdint>

#include <QString>

#include "platform/device.h"

namespace platform {

// What a path names, without following a last-component symbolic link.
enum class entry_kind { none, file, directory, symlink, device, other };
entry_kind entry_kind_of(const QString& path);

// True when the two paths name the same file (same device and inode), links followed.
bool same_file(const QString& a, const QString& b);

// "no space left on device", from an errno value.
QString errno_text(int code);

// Creates a folder and the folders above it that are missing; says why when it cannot.
io_error make_folder(const QString& path);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an unfinished file is discarded
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path` new and empty. Fails with EEXIST when anything already has the
    // name, a dangling symbolic link included.
    io_error create(const QString& path);
    // Appends at the end of what was written so far.
    io_error write(const void* data, size_t length);
    // Writes at `offset`; the bytes skipped over read as zeros (a hole where the file
    // system has them).
    io_error write_at(uint64_t offset, const void* data, size_t length);
    // Sets the length (extends with zeros or cuts).
    io_error resize(uint64_t length);
    // The last-written time the file keeps, in seconds since 1970 (UTC).
    io_error set_modification_time(int64_t seconds);
    // Closes the finished file; on failure it is removed.
    io_error commit();
    // Closes and removes the file.
    void discard();
    // Closes the file and keeps its bytes as "PATH.partial" (or "PATH (2).partial" when
    // that name is taken). Returns the name kept, or an empty string when nothing could
    // be kept (the file is then removed).
    QString keep_partial();

    bool is_open() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    uint64_t written_end() const { return end_; }

private:
    io_error fail(int code);
    int fd_ = -1;
    QString path_;
    uint64_t end_ = 0;
};

}  // namespace platform
