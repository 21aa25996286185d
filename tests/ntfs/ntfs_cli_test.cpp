// kestrafind-cli scan --method ntfs on images: the listing, recovery into a folder with
// names from the disk made safe, and clear failures for volumes it cannot scan.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "ntfs_support.h"

using namespace ntfs_test;

namespace {

// Exit code stays -1 when the process timed out, failed to start or crashed, so an assertion
// expecting 0 or 1 fails instead of passing by accident.
struct cli_result {
    int exit_code = -1;
    QByteArray out, err;
};

// Runs the built kestrafind-cli from KF_BINARY_DIR with args and waits up to 120000 ms (two
// minutes); standard output and error are read only after the process has finished.
cli_result run_cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KF_BINARY_DIR "/kestrafind-cli"), args);
    cli_result r;
    // On timeout or a failed start the default result is returned: exit code -1, out and err
    // empty.
    if (!p.waitForFinished(120000)) return r;
    // exitCode is only meaningful after a normal exit, so a crash is reported as -1 like a
    // timeout.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

class NtfsCli : public ::testing::Test {
protected:
    // Each test here builds at least one NTFS image, so without mkntfs none can run.
    void SetUp() override {
        if (!fixtures::have_tool(QStringLiteral("mkntfs"))) GTEST_SKIP() << "mkntfs missing";
    }
    // Writes bytes to a new host file (src0, src1, … from the counter n_) and returns its path,
    // for use as the SOURCE of a write command; EXPECT rather than ASSERT because the helper
    // returns a value.
    QString source(const QByteArray& bytes) {
        const QString p = dir_.path(QStringLiteral("src%1").arg(n_++));
        EXPECT_TRUE(write_host_file(p, bytes));
        return p;
    }
    // Owns the folder holding the images, sources and recovery output of one test.
    fixtures::image_dir dir_;
    int n_ = 0;
};

// Two deleted files share the name same.txt in different folders, and a third deleted file gets a
// name that climbs out of the destination; recovery must keep all three, flat and inside the
// folder.
TEST_F(NtfsCli, ListsAndRecoversDeletedFilesWithSafeDistinctNames) {
    // 32 << 20 is a 32 MiB image.
    const QString image = dir_.ntfs(QStringLiteral("vol.img"), 32 << 20);
    ASSERT_FALSE(image.isEmpty());
    // Different sizes (40000, 300, 5000) and pattern seeds let each recovered file be matched to
    // its source by content.
    const QByteArray one = pattern(40000, 1), two = pattern(300, 2), evil = pattern(5000, 3);
    // The placeholder name has 10 characters, the same as "../../evil", so it can later be
    // overwritten in place without changing the name length stored in the record.
    ASSERT_TRUE(
        apply(image, {{QStringLiteral("mkdir"), QStringLiteral("/a")},
                      {QStringLiteral("mkdir"), QStringLiteral("/b")},
                      {QStringLiteral("write"), QStringLiteral("/a/same.txt"), source(one)},
                      {QStringLiteral("write"), QStringLiteral("/b/same.txt"), source(two)},
                      {QStringLiteral("write"), QStringLiteral("/aaaaaaaaaa"), source(evil)},
                      {QStringLiteral("delete"), QStringLiteral("/a/same.txt")},
                      {QStringLiteral("delete"), QStringLiteral("/b/same.txt")},
                      {QStringLiteral("delete"), QStringLiteral("/aaaaaaaaaa")}}));
    // A crafted name that tries to climb out of the destination folder.
    int64_t evil_id = -1;
    {
        // The scan only finds the record number of the deleted file; it sits in its own scope so
        // the scan object is destroyed before the image is edited.
        library_scan scan;
        ASSERT_EQ(scan.start(image), 0);
        const auto entries = scan.all();
        const ntfs_entry_s* e = by_name(entries, QStringLiteral("aaaaaaaaaa"));
        ASSERT_NE(e, nullptr);
        evil_id = e->record_id;
    }
    ASSERT_TRUE(edit_record(
        image, static_cast<uint64_t>(evil_id),
        [](const std::vector<uint8_t>&, const ntfs::record_s& r, std::vector<uint8_t>& raw) {
            // Without a file name attribute the edit returns false and the ASSERT fails.
            const auto* fn = attribute(r, ntfs::kAttrFileName);
            if (!fn) return false;
            const char16_t name[] = u"../../evil";
            // Name characters start at 0x42 in the file name value, 2 bytes each little-endian
            // (the layout file_name_value builds in the format test); the length byte at 0x40
            // keeps its value of 10.
            for (int i = 0; i < 10; ++i) put_le(raw, fn->value_offset + 0x42 + 2 * i, name[i], 2);
            return true;
        }));

    // The JSON listing must report the ntfs method and both same.txt files under their full folder
    // paths.
    const cli_result listing = run_cli({QStringLiteral("scan"), QStringLiteral("--method"),
                                        QStringLiteral("ntfs"), QStringLiteral("--json"), image});
    ASSERT_EQ(listing.exit_code, 0) << listing.err.constData();
    const QJsonObject doc = QJsonDocument::fromJson(listing.out).object();
    EXPECT_EQ(doc.value(QStringLiteral("method")).toString(), QStringLiteral("ntfs"));
    QStringList paths;
    for (const auto& item : doc.value(QStringLiteral("items")).toArray())
        paths << item.toObject().value(QStringLiteral("path")).toString();
    EXPECT_TRUE(paths.contains(QStringLiteral("/a/same.txt"))) << paths.join(u' ').toStdString();
    EXPECT_TRUE(paths.contains(QStringLiteral("/b/same.txt")));

    // Snapshot of the image taken before recovery, compared byte for byte afterwards.
    const QByteArray image_before = read_host_file(image);
    const QString out = dir_.path(QStringLiteral("recovered"));
    const cli_result rec =
        run_cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("ntfs"),
                 QStringLiteral("--recover"), out, image});
    ASSERT_EQ(rec.exit_code, 0) << rec.out.constData() << rec.err.constData();
    EXPECT_TRUE(read_host_file(image) == image_before);  // the scanned volume is never written
    // Flat in the folder: the second same.txt gets its own name, the crafted name stays
    // inside the folder.
    QStringList names = QDir(out).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    // Exactly three files: one per deleted file, with nothing placed in subfolders.
    ASSERT_EQ(names.size(), 3) << names.join(u' ').toStdString();
    const QByteArray first = read_host_file(out + QStringLiteral("/same.txt"));
    const QByteArray second = read_host_file(out + QStringLiteral("/same (2).txt"));
    // Either same.txt may keep the plain name; the other gets the " (2)" suffix before the
    // extension.
    EXPECT_TRUE((first == one && second == two) || (first == two && second == one));
    // "evil" one level above the recovery folder, where a single "../" would have put it.
    EXPECT_FALSE(QFileInfo::exists(dir_.path(QStringLiteral("evil"))));
    // "evil" beside the fixture folder itself, where "../../evil" from the recovery folder would
    // have landed.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir_.path(QStringLiteral("x"))).dir().absolutePath() +
                                   QStringLiteral("/../evil")));
    // After excluding the two same.txt names exactly one name is left, so the single assignment in
    // the loop decides the result.
    bool found_evil = false;
    for (const QString& n : names)
        if (n != QStringLiteral("same.txt") && n != QStringLiteral("same (2).txt"))
            found_evil = read_host_file(out + u'/' + n) == evil;
    EXPECT_TRUE(found_evil);
}

// A FAT image and an NTFS image with an unreadable $MFT record must both give exit code 1 and a
// one-line reason on standard error.
TEST_F(NtfsCli, RefusesVolumesItCannotScan) {
    // 32 << 20 is a 32 MiB FAT image.
    const QString fat = dir_.fat(QStringLiteral("fat.img"), 32 << 20, 16);
    ASSERT_FALSE(fat.isEmpty());
    cli_result r =
        run_cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("ntfs"), fat});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("not an NTFS volume")) << r.err.constData();

    // An NTFS volume whose $MFT record is torn in the MFT and in its mirror.
    const QString broken = dir_.ntfs(QStringLiteral("broken.img"), 16 << 20);
    ASSERT_FALSE(broken.isEmpty());
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Parses the real boot sector to find the clusters holding the MFT and its mirror.
        const QByteArray boot = f.read(512);
        auto b = ntfs::parse_boot_sector(
            {reinterpret_cast<const uint8_t*>(boot.constData()), static_cast<size_t>(boot.size())});
        ASSERT_TRUE(b);
        for (int64_t lcn : {b->mft_lcn, b->mft_mirror_lcn}) {
            // Bytes 1022–1023 are the last word of the record's second 512-byte stride, which
            // holds the update sequence number (as protect() builds it in the format test);
            // overwriting it tears record 0 in both copies, so neither can serve as a fallback.
            ASSERT_TRUE(f.seek(lcn * b->cluster_size + 1022));
            f.write("\x55\x55", 2);
        }
    }
    r = run_cli(
        {QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("ntfs"), broken});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("cannot read the NTFS volume: the master file table cannot be read"))
        << r.err.constData();
}

// With the output folder on the volume being scanned, recovery is refused whether the volume is
// named by its loop device or by its image file, unless overridden.
TEST_F(NtfsCli, RefusesToRecoverOntoTheScannedVolume) {
    const QString image = dir_.ntfs(QStringLiteral("vol.img"), 32 << 20);
    ASSERT_FALSE(image.isEmpty());
    const QByteArray data = pattern(20000, 7);
    ASSERT_TRUE(apply(image, {{QStringLiteral("write"), QStringLiteral("/gone.bin"), source(data)},
                              {QStringLiteral("delete"), QStringLiteral("/gone.bin")}}));
    // The image is mounted through ntfs-3g on a loop device so that a folder inside it exists on
    // the host.
    fixtures::loop_mount mounted(image, QStringLiteral("ntfs-3g"));
    if (!mounted.ok()) GTEST_SKIP() << "cannot attach a loop device and mount it through ntfs-3g here";
    // The output folder lies inside the mounted volume, that is on the device that is read.
    const QString out = mounted.path() + QStringLiteral("/out");
    // By its device node or by its image, the volume under the folder is the one scanned.
    for (const QString& target : {mounted.device(), image}) {
        const cli_result r = run_cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("ntfs"),
                                      QStringLiteral("--recover"), out, target});
        EXPECT_EQ(r.exit_code, 1) << target.toStdString() << r.out.constData();
        // The message names the output folder and the loop device, even when the target was given
        // as the image file.
        EXPECT_TRUE(r.err.contains(QStringLiteral("%1 is on %2").arg(out, mounted.device()).toLocal8Bit()) &&
                    r.err.contains("the device being recovered from"))
            << r.err.constData();
        // Exactly one line on standard error: the refusal and nothing else.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        // A refusal must come before the output folder is created.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // The expert's override lets it through (what it then reads may already be overwritten).
    const cli_result anyway = run_cli({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("ntfs"),
                                       QStringLiteral("--recover"), out, QStringLiteral("--allow-same-device"), image});
    EXPECT_FALSE(anyway.err.contains("the device being recovered from")) << anyway.err.constData();
    // With the override, the output folder is created on the mounted volume.
    EXPECT_TRUE(QFileInfo(out).isDir());
}

}  // namespace
