// Files created new on Linux: O_CREAT|O_EXCL|O_NOFOLLOW, renames that never replace.

#include "platform/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// System calls take paths in the local 8-bit encoding.
QByteArray native(const QString& path) { return path.toLocal8Bit(); }

// Renames without replacing anything; EEXIST when `to` is taken.
int rename_no_replace(const QByteArray& from, const QByteArray& to) {
    // RENAME_NOREPLACE makes the kernel fail with EEXIST if `to` exists, in the same step as the
    // rename.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag or the call is not supported; any other error is returned as
    // it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check, then rename (a narrow window, as good as
    // such a file system allows).
    struct stat st{};
    // lstat means a dangling symbolic link at `to` also counts as taken.
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

}  // namespace

// Lower case, so the text reads well after "path: ".
QString errno_text(int code) { return QString::fromLocal8Bit(std::strerror(code)).toLower(); }

// Creates each prefix that ends before a '/', then the full path: "/a/b/c" tries "/a", "/a/b" and
// "/a/b/c". EEXIST is accepted even for a non-folder, so the final stat checks that the result is
// a folder.
io_error make_folder(const QString& path) {
    const QByteArray full = native(path);
    for (qsizetype i = 1; i <= full.size(); ++i) {
        if (i < full.size() && full[i] != '/') continue;
        const QByteArray part = full.left(i);
        if (::mkdir(part.constData(), 0777) == 0 || errno == EEXIST) continue;
        const int code = errno;
        return {code, QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(part), errno_text(code))};
    }
    struct stat st{};
    if (::stat(full.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {ENOTDIR, QStringLiteral("%1: %2").arg(path, errno_text(ENOTDIR))};
    return {};
}

entry_kind entry_kind_of(const QString& path) {
    struct stat st{};
    // lstat reports a symbolic link as itself rather than as its target.
    if (::lstat(native(path).constData(), &st) != 0) return entry_kind::none;
    if (S_ISLNK(st.st_mode)) return entry_kind::symlink;
    if (S_ISREG(st.st_mode)) return entry_kind::file;
    if (S_ISDIR(st.st_mode)) return entry_kind::directory;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) return entry_kind::device;
    return entry_kind::other;
}

bool same_file(const QString& a, const QString& b) {
    struct stat sa{}, sb{};
    // Both paths follow symbolic links. If either is missing the result is false.
    if (::stat(native(a).constData(), &sa) != 0 || ::stat(native(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A file that was never committed or kept is deleted.
OutputFile::~OutputFile() { discard(); }

io_error OutputFile::fail(int code) {
    return {code, QStringLiteral("%1: %2").arg(path_, errno_text(code))};
}

// O_EXCL with O_NOFOLLOW fails if anything already has the name, including a symbolic link. create
// discards any file this object still holds open.
io_error OutputFile::create(const QString& path) {
    discard();
    path_ = path;
    end_ = 0;
    const int fd = ::open(native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        io_error e = fail(code);
        if (code == EEXIST && entry_kind_of(path) == entry_kind::symlink)
            e.message = QStringLiteral("%1: a symbolic link has that name").arg(path);
        else if (code == EEXIST)
            e.message = QStringLiteral("%1: already exists").arg(path);
        return e;
    }
    fd_ = fd;
    return {};
}

// Appends at end_, the highest offset written or set by resize, not at the file position.
io_error OutputFile::write(const void* data, size_t length) { return write_at(end_, data, length); }

io_error OutputFile::write_at(uint64_t offset, const void* data, size_t length) {
    if (fd_ < 0) return {EBADF, QStringLiteral("%1: not open").arg(path_)};
    const auto* in = static_cast<const uint8_t*>(data);
    uint64_t at = offset;
    while (length > 0) {
        const ssize_t n = ::pwrite(fd_, in, length, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write that makes no progress is reported as ENOSPC.
        if (n == 0) return fail(ENOSPC);
        in += n;
        at += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    // end_ only grows. Rewriting earlier bytes leaves it where it is.
    if (at > end_) end_ = at;
    return {};
}

io_error OutputFile::resize(uint64_t length) {
    if (fd_ < 0) return {EBADF, QStringLiteral("%1: not open").arg(path_)};
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(errno);
    // end_ follows the new length, so the next write() continues from there, even after shrinking.
    end_ = length;
    return {};
}

io_error OutputFile::set_modification_time(int64_t seconds) {
    if (fd_ < 0) return {EBADF, QStringLiteral("%1: not open").arg(path_)};
    // Access time left as it is; only the last-written time is the file's own.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(fd_, times) != 0) return fail(errno);
    return {};
}

io_error OutputFile::commit() {
    if (fd_ < 0) return {EBADF, QStringLiteral("%1: not open").arg(path_)};
    // close() is where a network or FUSE file system reports a write it could not do.
    const int fd = fd_;
    // fd_ is cleared before close, so after a failed close the destructor's discard does nothing.
    fd_ = -1;
    if (::close(fd) != 0) {
        const io_error e = fail(errno);
        ::unlink(native(path_).constData());
        return e;
    }
    return {};
}

void OutputFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    // The file is deleted only when one was open.
    fd_ = -1;
    ::unlink(native(path_).constData());
}

// Tries "name.partial", then "name (2).partial" up to "name (999).partial". Any error other than
// EEXIST stops the tries. If no name works, the file is deleted and an empty string is returned.
QString OutputFile::keep_partial() {
    if (fd_ < 0) return QString();
    ::close(fd_);
    fd_ = -1;
    const QByteArray from = native(path_);
    for (int n = 1; n < 1000; ++n) {
        const QString kept = n == 1 ? path_ + QStringLiteral(".partial")
                                    : QStringLiteral("%1 (%2).partial").arg(path_).arg(n);
        const int r = rename_no_replace(from, native(kept));
        if (r == 0) return kept;
        if (r != EEXIST) break;
    }
    ::unlink(from.constData());
    return QString();
}

}  // namespace platform
