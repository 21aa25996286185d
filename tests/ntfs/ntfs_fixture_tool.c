/* Test-only helper: changes an NTFS image through libntfs-3g, the real NTFS driver, so
 * that files are created, written, compressed and deleted exactly as a driver does it.
 * Reads commands from standard input, one per line, fields separated by tabs:
 *   mkdir      /path
 *   write      /path  SOURCE            create a file holding SOURCE's bytes
 *   compressdir /path                   mark a folder compressed: files created in it
 *                                       afterwards are written LZNT1-compressed
 *   interleave /a  SOURCE_A  /b  SOURCE_B  CHUNK   write two files in turns of CHUNK
 *                                                  bytes, so both end up fragmented
 *   delete     /path                    unlink (a folder must be empty)
 * Usage: ntfs_fixture_tool IMAGE < commands. Exit status 0 when every command worked. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/security.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>

/* Splits path at its last slash: "/a/b" gives dir "/a" and base "b", "/x" gives dir "/"; base
   points into path, not a copy. Fails with -1 when there is no slash, when the folder part plus
   its terminator does not fit in dir_size, or when the path ends in a slash so the base is empty. */
static int split(const char *path, char *dir, size_t dir_size, const char **base) {
    const char *slash = strrchr(path, '/');
    if (!slash || (size_t)(slash - path) + 2 > dir_size) return -1;
    if (slash == path) {
        strcpy(dir, "/");
    } else {
        memcpy(dir, path, (size_t)(slash - path));
        dir[slash - path] = 0;
    }
    *base = slash + 1;
    return **base ? 0 : -1;
}

/* Looks up the parent folder, converts the base name to NTFS UTF-16 and creates a file or folder
   of the given mode there with security id 0. The parent is closed here; the returned inode is
   open and the caller must close it. NULL on any failure. */
static ntfs_inode *create(ntfs_volume *vol, const char *path, mode_t type) {
    char dir[4096];
    const char *base;
    if (split(path, dir, sizeof dir, &base)) return NULL;
    ntfs_inode *dir_ni = ntfs_pathname_to_inode(vol, NULL, dir);
    if (!dir_ni) return NULL;
    ntfschar *uname = NULL;
    int len = ntfs_mbstoucs(base, &uname);
    ntfs_inode *ni = len > 0 ? ntfs_create(dir_ni, const_cpu_to_le32(0), uname, (u8)len, type) : NULL;
    free(uname);
    ntfs_inode_close(dir_ni);
    return ni;
}

/* Reads a whole host file into a malloc'd buffer the caller frees; NULL on failure. An empty file
   still gets a 1-byte buffer with size 0, so it is told apart from a failure. */
static char *slurp(const char *file, size_t *size) {
    FILE *f = fopen(file, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *buf = malloc(n > 0 ? (size_t)n : 1);
    if (buf && n > 0 && fread(buf, 1, (size_t)n, f) != (size_t)n) {
        free(buf);
        buf = NULL;
    }
    fclose(f);
    *size = (size_t)(n > 0 ? n : 0);
    return buf;
}

/* Writes count bytes of the unnamed $DATA attribute from offset pos. ntfs_attr_pwrite may write
   fewer bytes than asked, so it loops, stopping on 0 or a negative result; returns 0 only when
   every byte was written (a count of 0 succeeds). */
static int write_at(ntfs_inode *ni, const char *buf, s64 pos, s64 count) {
    ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!na) return -1;
    s64 done = 0;
    while (done < count) {
        s64 n = ntfs_attr_pwrite(na, pos + done, count - done, buf + done);
        if (n <= 0) break;
        done += n;
    }
    ntfs_attr_close(na);
    return done == count ? 0 : -1;
}

/* Sets the folder's attributes to compressed plus directory; with compression enabled on the
   volume in main, files created in it afterwards are compressed. A failed close also counts as
   failure. */
static int do_compress_dir(ntfs_volume *vol, const char *path) {
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, NULL, path);
    if (!ni) return -1;
    le32 attrib = cpu_to_le32(FILE_ATTR_COMPRESSED | FILE_ATTR_DIRECTORY);
    int r = ntfs_set_ntfs_attrib(ni, (const char *)&attrib, sizeof attrib, 0);
    if (ntfs_inode_close(ni)) r = -1;
    return r;
}

/* The source is read first, so a missing source fails before any file is created on the volume. */
static int do_write(ntfs_volume *vol, const char *path, const char *source) {
    size_t size;
    char *buf = slurp(source, &size);
    if (!buf) return -1;
    ntfs_inode *ni = create(vol, path, S_IFREG);
    int r = ni ? 0 : -1;
    if (!r) r = write_at(ni, buf, 0, (s64)size);
    if (ni && ntfs_inode_close(ni)) r = -1;
    free(buf);
    return r;
}

/* Writes the two files in alternating chunks at the same offsets so their allocations interleave.
   For sizes 10000 and 6000 with chunk 4096: a 0–4096, b 0–4096, a 4096–8192, b 4096–6000, a
   8192–10000. Both inodes are closed and both buffers freed whatever the outcome. */
static int do_interleave(ntfs_volume *vol, const char *a, const char *sa, const char *b,
                         const char *sb, long chunk) {
    size_t na_size, nb_size;
    char *ba = slurp(sa, &na_size), *bb = slurp(sb, &nb_size);
    ntfs_inode *ia = ba ? create(vol, a, S_IFREG) : NULL;
    ntfs_inode *ib = bb ? create(vol, b, S_IFREG) : NULL;
    /* A chunk of zero or less fails here, before the loop, which would otherwise never advance. */
    int r = ia && ib && chunk > 0 ? 0 : -1;
    for (size_t pos = 0; !r && (pos < na_size || pos < nb_size); pos += (size_t)chunk) {
        if (pos < na_size)
            r = write_at(ia, ba + pos, (s64)pos, (s64)((na_size - pos) < (size_t)chunk ? na_size - pos : (size_t)chunk));
        if (!r && pos < nb_size)
            r = write_at(ib, bb + pos, (s64)pos, (s64)((nb_size - pos) < (size_t)chunk ? nb_size - pos : (size_t)chunk));
    }
    if (ia && ntfs_inode_close(ia)) r = -1;
    if (ib && ntfs_inode_close(ib)) r = -1;
    free(ba);
    free(bb);
    return r;
}

/* ntfs_delete needs the inode, its parent's inode and the base name in UTF-16; if either lookup
   fails, whichever inode was opened is closed before returning. */
static int do_delete(ntfs_volume *vol, const char *path) {
    char dir[4096];
    const char *base;
    if (split(path, dir, sizeof dir, &base)) return -1;
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, NULL, path);
    ntfs_inode *dir_ni = ntfs_pathname_to_inode(vol, NULL, dir);
    if (!ni || !dir_ni) {
        if (ni) ntfs_inode_close(ni);
        if (dir_ni) ntfs_inode_close(dir_ni);
        return -1;
    }
    ntfschar *uname = NULL;
    int len = ntfs_mbstoucs(base, &uname);
    /* ntfs_delete closes both inodes. */
    int r = len > 0 ? ntfs_delete(vol, path, ni, dir_ni, uname, (u8)len) : -1;
    free(uname);
    return r;
}

/* Exit status 2 for wrong usage, 1 when mounting, any command or unmounting fails, else 0. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s IMAGE < commands\n", argv[0]);
        return 2;
    }
    ntfs_volume *vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
    if (!vol) {
        perror("ntfs_mount");
        return 1;
    }
    /* Enables compression on the mounted volume, without which compressdir has no effect on new
       files. */
    NVolSetCompression(vol);
    char line[16384];
    int status = 0;
    /* Stops at the first failed command, leaving later lines unread; the volume is still unmounted
       so earlier changes are written out. */
    while (!status && fgets(line, sizeof line, stdin)) {
        /* Cuts at the first CR or LF, so lines ending in CRLF also work. */
        line[strcspn(line, "\r\n")] = 0;
        if (!line[0]) continue;
        /* At most six tab-separated fields are taken; any beyond the sixth are not read. */
        char *f[6] = {0};
        int n = 0;
        for (char *save = NULL, *t = strtok_r(line, "\t", &save); t && n < 6; t = strtok_r(NULL, "\t", &save))
            f[n++] = t;
        int r = -1;
        /* Each command requires its exact field count; an unknown command or a wrong count leaves
           r at -1 and fails. */
        if (!strcmp(f[0], "mkdir") && n == 2) {
            ntfs_inode *ni = create(vol, f[1], S_IFDIR);
            /* For mkdir the result is that of closing the new inode. */
            r = ni ? ntfs_inode_close(ni) : -1;
        } else if (!strcmp(f[0], "write") && n == 3) {
            r = do_write(vol, f[1], f[2]);
        } else if (!strcmp(f[0], "compressdir") && n == 2) {
            r = do_compress_dir(vol, f[1]);
        } else if (!strcmp(f[0], "interleave") && n == 6) {
            r = do_interleave(vol, f[1], f[2], f[3], f[4], atol(f[5]));
        } else if (!strcmp(f[0], "delete") && n == 2) {
            r = do_delete(vol, f[1]);
        }
        if (r) {
            fprintf(stderr, "ntfs_fixture_tool: %s %s failed: %s\n", f[0], f[1] ? f[1] : "",
                    strerror(errno));
            status = 1;
        }
    }
    /* FALSE asks for a non-forced unmount; its failure also makes the exit status 1. */
    if (ntfs_umount(vol, FALSE)) {
        perror("ntfs_umount");
        status = 1;
    }
    return status;
}
