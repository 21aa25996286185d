// The NTFS library on images made by mkntfs and changed through libntfs-3g: what a real
// driver leaves behind after deleting files must be listed and recovered byte-exact.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include <QDir>
#include <QFileInfo>

#include "ntfs/volume.h"
#include "ntfs_support.h"

using namespace ntfs_test;

namespace {

class NtfsImage : public ::testing::Test {
protected:
    // Every test in this suite builds its images with mkntfs, so when the tool is not on the PATH
    // each test is skipped rather than failed.
    void SetUp() override {
        if (!fixtures::have_tool(QStringLiteral("mkntfs"))) GTEST_SKIP() << "mkntfs missing";
    }
    // A fresh volume of `mib` MiB with `cluster` bytes per cluster.
    QString make(int mib = 32, int cluster = 4096) {
        // The size is given in MiB and shifted into bytes, so the default of 32 gives a
        // 33554432-byte image. The path is kept in image_ so that later put, apply and scan calls
        // all act on this one volume.
        image_ = dir_.ntfs(QStringLiteral("vol.img"), uint64_t(mib) << 20, cluster);
        // An empty path means the image could not be made; the check records a failure but still
        // returns, so the caller's later asserts stop the test.
        EXPECT_FALSE(image_.isEmpty());
        return image_;
    }
    // Puts `bytes` at `path` on the volume (through a host file).
    QStringList put(const QString& path, const QByteArray& bytes) {
        // The running counter gives each source file its own host name (src0, src1, ...), so
        // several puts in one command list never overwrite each other's contents before apply runs
        // them.
        const QString source = dir_.path(QStringLiteral("src%1").arg(sources_++));
        EXPECT_TRUE(write_host_file(source, bytes));
        // Only a command is built here; nothing reaches the volume until the list is passed to
        // apply, which runs the commands in list order.
        return {QStringLiteral("write"), path, source};
    }
    // Writes the bytes to a fresh host file just as put does, but returns its path, for commands
    // such as interleave that take the source file themselves.
    QString source_of(const QByteArray& bytes) {
        const QString source = dir_.path(QStringLiteral("src%1").arg(sources_++));
        EXPECT_TRUE(write_host_file(source, bytes));
        return source;
    }
    // Like mkdir below, this builds a command without touching the image, so it can be queued
    // behind the writes it depends on.
    static QStringList del(const QString& path) { return {QStringLiteral("delete"), path}; }
    static QStringList mkdir(const QString& path) { return {QStringLiteral("mkdir"), path}; }
    // Output files get an out- prefix so that they never share a name with the srcN inputs in the
    // same directory.
    QString out(const QString& name) { return dir_.path(QStringLiteral("out-") + name); }

    // Holds the image, the host sources and the recovered outputs for one test.
    fixtures::image_dir dir_;
    QString image_;
    // Only ever incremented, so source names stay unique across every make() call within one test.
    int sources_ = 0;
};

TEST_F(NtfsImage, DeletedFilesAreListedWithParentSizeAndRecoveredByteExact) {
    make();
    struct file_case {
        QString path;
        QString name;
        // The folder is matched by name against the listing, so the case for /docs/deep/large.bin
        // names "deep", its direct parent.
        QString folder;  // empty: the root
        QByteArray bytes;
    };
    // The cases cover resident data, an empty file, exactly one 4096-byte cluster, a size that
    // leaves a partial cluster (5001 bytes), a multi-megabyte file and a name outside ASCII.
    const std::vector<file_case> cases = {
        {QStringLiteral("/tiny.txt"), QStringLiteral("tiny.txt"), {}, QByteArray("resident data")},
        {QStringLiteral("/empty.dat"), QStringLiteral("empty.dat"), {}, QByteArray()},
        {QStringLiteral("/docs/one-cluster.bin"), QStringLiteral("one-cluster.bin"),
         QStringLiteral("docs"), pattern(4096, 1)},
        {QStringLiteral("/docs/odd.bin"), QStringLiteral("odd.bin"), QStringLiteral("docs"),
         pattern(5001, 2)},
        {QStringLiteral("/docs/deep/large.bin"), QStringLiteral("large.bin"),
         QStringLiteral("deep"), pattern(3 * 1024 * 1024 + 17, 3)},
        {QStringLiteral("/Übersicht – 日本語 ü.txt"),
         QStringLiteral("Übersicht – 日本語 ü.txt"),
         {},
         pattern(777, 4)},
    };
    // The folders are made first because the writes below go into them, and they are never
    // deleted, so each file's parent stays live.
    QList<QStringList> commands{mkdir(QStringLiteral("/docs")),
                                mkdir(QStringLiteral("/docs/deep"))};
    for (const auto& c : cases) commands << put(c.path, c.bytes);
    // All writes come before any delete, so no deleted file's clusters are reused by a later file
    // in this test.
    for (const auto& c : cases) commands << del(c.path);
    ASSERT_TRUE(apply(image_, commands));

    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ntfs_entry_s* e = by_name(entries, c.name);
        ASSERT_NE(e, nullptr);
        // The flags must match exactly, so a deleted file carries the file and deleted bits and
        // nothing else.
        EXPECT_EQ(e->flags, kNtfsFlagFile | kNtfsFlagDeleted);
        // The size comes from the record, so empty.dat must report 0 and large.bin 3145745 bytes.
        EXPECT_EQ(e->size, c.bytes.size());
        EXPECT_GT(e->date1, 1600000000);
        EXPECT_GT(e->date2, 1600000000);
        if (c.folder.isEmpty()) {
            EXPECT_EQ(e->parent_id, kNtfsRootId);
        } else {
            const ntfs_entry_s* folder = by_name(entries, c.folder);
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(e->parent_id, folder->record_id);
            // The folder was never deleted, so it must carry only the directory bit.
            EXPECT_EQ(folder->flags, kNtfsFlagDirectory);  // live folder
        }
        // Naming the output after the record id gives each case its own target file.
        const QString target = out(QString::number(e->record_id));
        ASSERT_EQ(scan.recover(e->record_id, target), 0);
        // Byte-exact recovery, including the zero-length case, where the target must come out
        // empty.
        EXPECT_EQ(read_host_file(target), c.bytes);
    }
}

TEST_F(NtfsImage, LiveFilesMetadataAndRootAreReportedAsTheyAre) {
    make();
    ASSERT_TRUE(apply(image_, {put(QStringLiteral("/live.txt"), pattern(9000, 5))}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    // The root is looked up by its fixed record id, not by name, since its name is only ".".
    ASSERT_TRUE(entries.count(kNtfsRootId));
    const ntfs_entry_s& root = entries.at(kNtfsRootId);
    EXPECT_EQ(root.flags, kNtfsFlagDirectory);
    // The root is its own parent, which ends any walk up the parent chain.
    EXPECT_EQ(root.parent_id, kNtfsRootId);
    EXPECT_EQ(name_to_qstring(root.name), QStringLiteral("."));
    ASSERT_TRUE(entries.count(0));
    // Record 0 is listed under its metadata name, so metadata records appear in the listing
    // alongside user files.
    EXPECT_EQ(name_to_qstring(entries.at(0).name), QStringLiteral("$MFT"));
    const ntfs_entry_s* live = by_name(entries, QStringLiteral("live.txt"));
    ASSERT_NE(live, nullptr);
    // A live file carries only the file bit, with no deleted bit.
    EXPECT_EQ(live->flags, kNtfsFlagFile);
    EXPECT_EQ(live->size, 9000);
    // A live file can be recovered too (the preview uses the same call).
    ASSERT_EQ(scan.recover(live->record_id, out(QStringLiteral("live"))), 0);
    EXPECT_EQ(read_host_file(out(QStringLiteral("live"))), pattern(9000, 5));
    // Progress: counter C reaches the total once the walk is over.
    const uint8_t* c = scan.context();
    int64_t total = 0;
    // The context is a flat byte block read at fixed offsets; memcpy avoids unaligned access. The
    // total is 8 bytes wide and the counter 4.
    std::memcpy(&total, c + kNtfsContextTotal, 8);
    int32_t visited = 0;
    std::memcpy(&visited, c + kNtfsContextCounterC, 4);
    EXPECT_GT(total, 16);
    // The 4-byte counter is compared with the 8-byte total, so the two must agree once all records
    // have been visited.
    EXPECT_EQ(visited, total);
}

TEST_F(NtfsImage, DeletedFolderKeepsItsDeletedFiles) {
    make();
    // Each file and inner folder is deleted before the folder that contains it, innermost first,
    // so /gone goes last.
    ASSERT_TRUE(
        apply(image_, {mkdir(QStringLiteral("/gone")), mkdir(QStringLiteral("/gone/inner")),
                       put(QStringLiteral("/gone/a.txt"), pattern(100, 6)),
                       put(QStringLiteral("/gone/inner/b.bin"), pattern(70000, 7)),
                       del(QStringLiteral("/gone/inner/b.bin")), del(QStringLiteral("/gone/a.txt")),
                       del(QStringLiteral("/gone/inner")), del(QStringLiteral("/gone"))}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* gone = by_name(entries, QStringLiteral("gone"));
    const ntfs_entry_s* inner = by_name(entries, QStringLiteral("inner"));
    const ntfs_entry_s* b = by_name(entries, QStringLiteral("b.bin"));
    // a.txt is deleted too but is not checked here; the tree is checked through inner and b.bin,
    // three levels deep.
    ASSERT_TRUE(gone && inner && b);
    EXPECT_EQ(gone->flags, kNtfsFlagDirectory | kNtfsFlagDeleted);
    EXPECT_EQ(gone->parent_id, kNtfsRootId);
    EXPECT_EQ(inner->flags, kNtfsFlagDirectory | kNtfsFlagDeleted);
    EXPECT_EQ(inner->parent_id, gone->record_id);
    // A deleted file under two deleted folders still points at its own folder's record, so the
    // full path can be rebuilt from deleted entries alone.
    EXPECT_EQ(b->parent_id, inner->record_id);
    ASSERT_EQ(scan.recover(b->record_id, out(QStringLiteral("b"))), 0);
    // 70000 bytes need more than one cluster, so this data is non-resident and is read through its
    // runlist even though every folder above it is gone.
    EXPECT_EQ(read_host_file(out(QStringLiteral("b"))), pattern(70000, 7));
    // A folder has no data stream to recover.
    EXPECT_EQ(scan.recover(gone->record_id, out(QStringLiteral("gone"))), ntfs::kErrNoData);
}

TEST_F(NtfsImage, FileWhoseFolderRecordWasReusedIsListedAtTheRoot) {
    make();
    ASSERT_TRUE(apply(image_, {mkdir(QStringLiteral("/folder")),
                               put(QStringLiteral("/folder/f.bin"), pattern(6000, 18)),
                               del(QStringLiteral("/folder/f.bin"))}));
    // Holds the folder's record id beyond the first scan's scope, so the edit below can target it.
    int64_t folder_id = -1;
    {
        // This first scan is scoped so it is destroyed before the image is edited and scanned
        // again.
        library_scan scan;
        ASSERT_EQ(scan.start(image_), 0);
        const auto entries = scan.all();
        const ntfs_entry_s* folder = by_name(entries, QStringLiteral("folder"));
        const ntfs_entry_s* f = by_name(entries, QStringLiteral("f.bin"));
        ASSERT_TRUE(folder && f);
        EXPECT_EQ(f->parent_id, folder->record_id);
        folder_id = folder->record_id;
    }
    // What a deleted folder whose record went to a new file looks like: in use under a
    // newer sequence number than the one the deleted file's name refers to.
    ASSERT_TRUE(edit_record(
        image_, static_cast<uint64_t>(folder_id),
        [](const std::vector<uint8_t>& plain, const ntfs::record_s&, std::vector<uint8_t>& raw) {
            // The current sequence number is read from the plain copy and written, one higher,
            // into the raw bytes as a 2-byte value; the folder's record now looks reused.
            put_le(raw, ondisk::mft_record::sequence.offset, ondisk::get(plain, ondisk::mft_record::sequence) + 1u, 2);
            return true;
        }));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* f = by_name(entries, QStringLiteral("f.bin"));
    ASSERT_NE(f, nullptr);
    // The deleted file's parent reference no longer matches the folder record's sequence number,
    // so the listing puts the file under the root instead of under the record's new owner.
    EXPECT_EQ(f->parent_id, kNtfsRootId);
    ASSERT_EQ(scan.recover(f->record_id, out(QStringLiteral("f"))), 0);
    // Placing the file at the root does not affect its data, which is recovered in full.
    EXPECT_TRUE(read_host_file(out(QStringLiteral("f"))) == pattern(6000, 18));
}

TEST_F(NtfsImage, FragmentedFilesAndAttributeListsRecoverInOrder) {
    // Interleaved writes fragment both files; one-cluster turns make so many runs that the
    // runlist spills into extension records behind an $ATTRIBUTE_LIST.
    struct frag_case {
        // Bytes per cluster for the image made in each pass.
        int cluster;
        // Bytes written to one file before switching to the other; 16384 is four 4096-byte
        // clusters per turn, 4096 is one.
        int chunk;
        qsizetype size;
        // Whether the data runs must spread over more than one MFT record.
        bool expect_attribute_list;
    };
    // With 4096-byte turns, 4000000 bytes take about 977 alternating turns per file, enough runs
    // to spill into extension records; 2 MiB in 16384-byte turns gives 128 turns and still fits in
    // one record.
    for (const frag_case c :
         {frag_case{4096, 16384, 2 * 1024 * 1024, false}, frag_case{4096, 4096, 4000000, true}}) {
        SCOPED_TRACE(c.chunk);
        // Each pass makes a new image with that pass's cluster size, so the two passes do not
        // share layout.
        make(32, c.cluster);
        const QByteArray a = pattern(c.size, 8), b = pattern(c.size, 9);
        ASSERT_TRUE(
            apply(image_, {{QStringLiteral("interleave"), QStringLiteral("/a.bin"), source_of(a),
                            QStringLiteral("/b.bin"), source_of(b), QString::number(c.chunk)},
                           del(QStringLiteral("/a.bin"))}));
        library_scan scan;
        ASSERT_EQ(scan.start(image_), 0);
        const auto entries = scan.all();
        const ntfs_entry_s* ea = by_name(entries, QStringLiteral("a.bin"));
        ASSERT_NE(ea, nullptr);
        EXPECT_EQ(ea->size, c.size);
        EXPECT_EQ(ea->flags, kNtfsFlagFile | kNtfsFlagDeleted);

        // The layout really is fragmented (and spread over records when expected).
        platform::io_error error;
        int open_error = 0;
        auto volume = ntfs::volume_c::open(
            platform::open_device(image_, platform::open_mode::read_only, &error), &open_error);
        ASSERT_TRUE(volume);
        ntfs::file_s file;
        ASSERT_EQ(volume->load_file(static_cast<uint64_t>(ea->record_id), &file), ntfs::kOk);
        // More than one loaded record means the data attribute continues in extension records.
        EXPECT_EQ(file.records.size() > 1, c.expect_attribute_list);
        size_t runs = 0;
        for (const auto& rec : file.records)
            for (const auto& at : rec.record.attributes)
                if (at.type == ntfs::kAttrData && at.non_resident) {
                    std::vector<ntfs::run_s> decoded;
                    // Each piece of the runlist is decoded from the record that holds it, starting
                    // at that piece's own lowest VCN and limited by the volume's cluster count.
                    ASSERT_TRUE(ntfs::decode_runlist(
                        {rec.bytes.data() + at.runs_offset, at.runs_length}, at.lowest_vcn,
                        volume->boot().total_clusters, &decoded));
                    runs += decoded.size();
                }
        // More than four runs in total proves the interleaving really fragmented the file.
        EXPECT_GT(runs, 4u);

        ASSERT_EQ(scan.recover(ea->record_id, out(QStringLiteral("a"))), 0);
        // The bytes must match a exactly, so the runs must be read in VCN order across all the
        // records.
        EXPECT_TRUE(read_host_file(out(QStringLiteral("a"))) == a);
    }
}

TEST_F(NtfsImage, CompressedFilesAreDecompressed) {
    make();
    // Text, then patterned data, then text, so compression units differ in how well they compress.
    QByteArray mixed = text_lines(3000) + pattern(20000, 10) + text_lines(4000);
    const std::vector<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("text.txt"), text_lines(40000)},
        {QStringLiteral("mixed.bin"), mixed},
        {QStringLiteral("zeros.bin"), QByteArray(300000, '\0')},
        {QStringLiteral("short.txt"), text_lines(10)},
    };
    QList<QStringList> commands{mkdir(QStringLiteral("/z")),
                                {QStringLiteral("compressdir"), QStringLiteral("/z")}};
    for (const auto& [name, bytes] : files) commands << put(QStringLiteral("/z/") + name, bytes);
    for (const auto& [name, bytes] : files) commands << del(QStringLiteral("/z/") + name);
    ASSERT_TRUE(apply(image_, commands));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name.toStdString());
        const ntfs_entry_s* e = by_name(entries, name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, bytes.size());
        // The compressed flag is or'ed with a 100 percent estimate: freshly deleted, with no
        // clusters reused yet.
        EXPECT_EQ(e->recovery, kNtfsRecoveryCompressed | 100u);
        // A return of 0 together with exact bytes means the compression units were decompressed,
        // not copied raw.
        ASSERT_EQ(scan.recover(e->record_id, out(name)), 0);
        EXPECT_TRUE(read_host_file(out(name)) == bytes);
    }
}

TEST_F(NtfsImage, DataOverwrittenAfterDeletionIsReported) {
    make();
    const QByteArray old_bytes = pattern(300000, 12), new_bytes = pattern(300000, 13);
    // new.bin is written after both deletes and is as large as old.bin, so it can take old.bin's
    // freed clusters.
    ASSERT_TRUE(apply(image_, {put(QStringLiteral("/old.bin"), old_bytes),
                               put(QStringLiteral("/keep.bin"), pattern(5000, 14)),
                               del(QStringLiteral("/old.bin")), del(QStringLiteral("/keep.bin")),
                               put(QStringLiteral("/new.bin"), new_bytes)}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* old_entry = by_name(entries, QStringLiteral("old.bin"));
    const ntfs_entry_s* keep = by_name(entries, QStringLiteral("keep.bin"));
    ASSERT_TRUE(old_entry && keep);
    // The estimate: none of old.bin's clusters are free any more, all of keep.bin's are.
    EXPECT_EQ(old_entry->recovery, 0u);
    EXPECT_EQ(keep->recovery, 100u);
    // The driver gave the freed clusters to the new file: the old data is gone, and the
    // recovery says so while still writing what is there now.
    EXPECT_EQ(scan.recover(old_entry->record_id, out(QStringLiteral("old"))),
              ntfs::kErrOverwritten);
    // The output is still written and holds new.bin's bytes, since those clusters now belong to
    // it.
    EXPECT_TRUE(read_host_file(out(QStringLiteral("old"))) == new_bytes);
    // A deleted file whose clusters are still free is recovered as usual.
    EXPECT_EQ(scan.recover(keep->record_id, out(QStringLiteral("keep"))), 0);
    EXPECT_TRUE(read_host_file(out(QStringLiteral("keep"))) == pattern(5000, 14));
}

// The share of a deleted file's clusters that are still free, as a percentage: whole for
// data kept in the record, part when a later file took some of its clusters.
TEST_F(NtfsImage, RecoveryEstimateIsTheShareOfClustersStillFree) {
    make();
    // big.bin is 400000 bytes and later.bin 100000 written after the deletes, so later.bin can
    // cover only part of big.bin's clusters; live.bin is never deleted.
    ASSERT_TRUE(apply(image_, {put(QStringLiteral("/big.bin"), pattern(400000, 30)),
                               put(QStringLiteral("/tiny.txt"), pattern(100, 31)),
                               del(QStringLiteral("/big.bin")), del(QStringLiteral("/tiny.txt")),
                               put(QStringLiteral("/later.bin"), pattern(100000, 32)),
                               put(QStringLiteral("/live.bin"), pattern(50000, 33))}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* big = by_name(entries, QStringLiteral("big.bin"));
    const ntfs_entry_s* tiny = by_name(entries, QStringLiteral("tiny.txt"));
    const ntfs_entry_s* live = by_name(entries, QStringLiteral("live.bin"));
    const ntfs_entry_s* root = nullptr;
    // The root is found by its fixed id, since by_name looks files up by name.
    for (const auto& [id, e] : entries)
        if (id == kNtfsRootId) root = &e;
    ASSERT_TRUE(big && tiny && live && root);
    // The mask keeps only the percentage bits, dropping any flag bits or'ed into the estimate.
    const uint32_t share = big->recovery & kNtfsRecoveryPercentMask;
    // Strictly between 0 and 100: some of big.bin's clusters were reused by later.bin, and some
    // were not.
    EXPECT_GT(share, 0u);
    EXPECT_LT(share, 100u);
    EXPECT_EQ(tiny->recovery, 100u);  // resident: the bytes are in the record
    // Live files and the root get the unknown marker instead of a percentage, since an estimate
    // applies only to deleted data.
    EXPECT_EQ(live->recovery, kNtfsRecoveryUnknown);
    EXPECT_EQ(root->recovery, kNtfsRecoveryUnknown);
}

TEST_F(NtfsImage, DamagedRecordsAreSkippedOrFailCleanly) {
    struct damage_case {
        const char* what;
        // Receives the plain record, its parsed form and the raw on-disk bytes; returning false
        // means the record lacks what the damage needs, and the test then fails in edit_record's
        // assert.
        std::function<bool(const std::vector<uint8_t>&, const ntfs::record_s&,
                           std::vector<uint8_t>&)>
            edit;
        // Whether the damaged record must still show up in the listing.
        bool listed;
        int recovered;  // the recovery result when listed
    };
    using bytes = std::vector<uint8_t>;
    const damage_case cases[] = {
        {"attribute length past the record",
         [](const bytes&, const ntfs::record_s& r, bytes& raw) {
             const auto* fn = attribute(r, ntfs::kAttrFileName);
             if (!fn) return false;
             // A 4-byte field just before the name's value is set to 0xFFF0, giving the attribute
             // the length past the record that this case is named for; the record is then dropped
             // from the listing.
             put_le(raw, fn->value_offset - 0x18 + 4, 0xFFF0, 4);
             return true;
         },
         false, 0},
        {"torn update sequence",
         [](const bytes&, const ntfs::record_s&, bytes& raw) {
             // The flipped byte sits at the end of a 512-byte sector, where the update sequence is
             // checked, so the record fails its fixups and is left out of the walk.
             raw[1022] ^= 0x55;
             return true;
         },
         false, 0},
        {"runlist pointing past the volume",
         [](const bytes&, const ntfs::record_s& r, bytes& raw) {
             const auto* data = attribute(r, ntfs::kAttrData);
             // A resident victim has no runlist to damage; victim.bin is 20000 bytes, so its data
             // is expected to be non-resident.
             if (!data || !data->non_resident) return false;
             // The first run becomes one cluster at LCN 0x7FFFFFFF.
             const uint8_t run[] = {0x41, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x00};
             // The bytes overwrite the start of the mapping pairs in place.
             for (size_t i = 0; i < sizeof run; ++i) raw[data->runs_offset + i] = run[i];
             return true;
         },
         true, ntfs::kErrCorrupt},
        {"claimed size far beyond the runlist",
         [](const bytes&, const ntfs::record_s& r, bytes& raw) {
             const auto* data = attribute(r, ntfs::kAttrData);
             if (!data || !data->non_resident) return false;
             const size_t header = data->runs_offset - 0x40;  // mapping pairs follow the header
             // Two 8-byte fields in the non-resident header are set to 2^60, far beyond what the
             // runlist holds; the record still lists, but recovery must report corruption.
             put_le(raw, header + 0x30, uint64_t{1} << 60, 8);
             put_le(raw, header + 0x38, uint64_t{1} << 60, 8);
             return true;
         },
         true, ntfs::kErrCorrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each damage gets a fresh image, so one case's edit never affects the next.
        make();
        ASSERT_TRUE(
            apply(image_, {put(QStringLiteral("/victim.bin"), pattern(20000, 15)),
                           put(QStringLiteral("/other.bin"), pattern(3000, 16)),
                           del(QStringLiteral("/victim.bin")), del(QStringLiteral("/other.bin"))}));
        int64_t victim_id = -1;
        {
            // A scan taken before the edit finds the victim's record id, which is later used to
            // damage that record.
            library_scan before;
            ASSERT_EQ(before.start(image_), 0);
            const auto entries = before.all();
            const ntfs_entry_s* v = by_name(entries, QStringLiteral("victim.bin"));
            ASSERT_NE(v, nullptr);
            victim_id = v->record_id;
        }
        ASSERT_TRUE(edit_record(image_, static_cast<uint64_t>(victim_id), c.edit));
        library_scan scan;
        ASSERT_EQ(scan.start(image_), 0);
        const auto entries = scan.all();
        const ntfs_entry_s* victim = by_name(entries, QStringLiteral("victim.bin"));
        EXPECT_EQ(victim != nullptr, c.listed);
        if (victim) {
            const QString target = out(QStringLiteral("victim"));
            EXPECT_EQ(scan.recover(victim->record_id, target), c.recovered);
            // Whatever recovery returns, it must never write more than victim.bin's real 20000
            // bytes, even when the record claims 2^60.
            EXPECT_LE(QFileInfo(target).size(), 20000);
        }
        // The damage stays with its record.
        const ntfs_entry_s* other = by_name(entries, QStringLiteral("other.bin"));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(scan.recover(other->record_id, out(QStringLiteral("other"))), 0);
        // The neighbouring record still lists and recovers byte-exact, so damage to one record
        // does not stop the walk.
        EXPECT_TRUE(read_host_file(out(QStringLiteral("other"))) == pattern(3000, 16));
    }
}

TEST_F(NtfsImage, DamagedMftRecordFallsBackToTheMirror) {
    make();
    // m.bin is 9000 bytes, so recovering it requires reading the MFT and following a runlist.
    ASSERT_TRUE(apply(
        image_, {put(QStringLiteral("/m.bin"), pattern(9000, 17)), del(QStringLiteral("/m.bin"))}));
    ASSERT_TRUE(edit_record(
        image_, 0,
        [](const std::vector<uint8_t>&, const ntfs::record_s&, std::vector<uint8_t>& raw) {
            raw[1022] ^= 0x55;  // torn: $MFT's own record no longer passes its fixups
            return true;
        }));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* m = by_name(entries, QStringLiteral("m.bin"));
    ASSERT_NE(m, nullptr);
    // m.bin is still found and recovered even though record 0 is torn, so the scan found its way
    // through the MFT by another path.
    ASSERT_EQ(scan.recover(m->record_id, out(QStringLiteral("m"))), 0);
    EXPECT_TRUE(read_host_file(out(QStringLiteral("m"))) == pattern(9000, 17));
    EXPECT_EQ(entries.count(0), 0u);  // the torn record itself is skipped by the walk
}

TEST_F(NtfsImage, UnreadableSectorsCostOnlyWhatTheyHold) {
    make();
    QList<QStringList> commands;
    // Forty deleted files of 20000 bytes each, with seeds 100 to 139, so every file's content
    // differs.
    for (int i = 0; i < 40; ++i)
        commands << put(QStringLiteral("/f%1.bin").arg(i), pattern(20000, 100 + i));
    for (int i = 0; i < 40; ++i) commands << del(QStringLiteral("/f%1.bin").arg(i));
    ASSERT_TRUE(apply(image_, commands));
    // The whole image is read into memory, both to parse the boot sector here and to back the
    // MemoryDevice below.
    const QByteArray bytes = read_host_file(image_);
    auto boot = ntfs::parse_boot_sector({reinterpret_cast<const uint8_t*>(bytes.constData()), 512});
    ASSERT_TRUE(boot);

    // Where f0.bin's record and data lie.
    int64_t f0 = -1;
    {
        library_scan scan;
        ASSERT_EQ(scan.start(image_), 0);
        const auto entries = scan.all();
        const ntfs_entry_s* e = by_name(entries, QStringLiteral("f0.bin"));
        ASSERT_NE(e, nullptr);
        f0 = e->record_id;
    }
    platform::io_error error;
    int open_error = 0;
    auto volume = ntfs::volume_c::open(
        platform::open_device(image_, platform::open_mode::read_only, &error), &open_error);
    ASSERT_TRUE(volume);
    ntfs::file_s file;
    ASSERT_EQ(volume->load_file(static_cast<uint64_t>(f0), &file), ntfs::kOk);
    const auto* data = attribute(file.base(), ntfs::kAttrData);
    ASSERT_TRUE(data && data->non_resident);
    std::vector<ntfs::run_s> runs;
    ASSERT_TRUE(
        ntfs::decode_runlist({file.records[0].bytes.data() + data->runs_offset, data->runs_length},
                             0, boot->total_clusters, &runs));
    // Byte offset of f0.bin's first data cluster: start cluster times cluster size.
    const uint64_t data_at = static_cast<uint64_t>(runs.at(0).lcn) * boot->cluster_size;
    const uint64_t mft_at = static_cast<uint64_t>(boot->mft_lcn) * boot->cluster_size;

    auto device = std::make_unique<platform::MemoryDevice>(bytes, 512, false);
    // The range is taken to be the record right after f0's, with the MFT treated as one contiguous
    // span from mft_lcn, which is f1.bin's record.
    device->add_bad_range(mft_at + uint64_t(f0 + 1) * boot->record_size,
                          boot->record_size);    // f1's record
    // With 4096-byte clusters this is the first sector of f0's second cluster, bytes 4096 to 4607
    // of the file.
    device->add_bad_range(data_at + 4096, 512);  // one sector inside f0's data
    library_scan scan;
    ASSERT_EQ(scan.start(std::move(device)), 0);
    const auto entries = scan.all();
    // Only f1.bin is missing; the loop below checks that f2 to f39 are all still listed after the
    // unreadable record.
    EXPECT_EQ(by_name(entries, QStringLiteral("f1.bin")), nullptr);
    for (int i = 2; i < 40; ++i)
        EXPECT_NE(by_name(entries, QStringLiteral("f%1.bin").arg(i)), nullptr) << i;

    // The file is kept, with zeros for the sector that could not be read.
    ASSERT_EQ(scan.recover(f0, out(QStringLiteral("f0"))), ntfs::kErrRead);
    QByteArray expected = pattern(20000, 100);
    // Exactly the 512 unreadable bytes at 4096 are zero; the other 19488 bytes come through
    // intact.
    expected.replace(4096, 512, QByteArray(512, '\0'));
    EXPECT_TRUE(read_host_file(out(QStringLiteral("f0"))) == expected);
}

TEST_F(NtfsImage, HolesUninitializedTailsAndEncryptionAsTheRecordSays) {
    make();
    const QByteArray holes = pattern(12000, 19), tail = pattern(20000, 20),
                     secret = pattern(9000, 21);
    ASSERT_TRUE(apply(
        image_, {put(QStringLiteral("/holes.bin"), holes), put(QStringLiteral("/tail.bin"), tail),
                 put(QStringLiteral("/secret.bin"), secret), del(QStringLiteral("/holes.bin")),
                 del(QStringLiteral("/tail.bin")), del(QStringLiteral("/secret.bin"))}));
    // Maps each listed name to its record id, so the edits below can target the three files.
    std::map<QString, int64_t> ids;
    {
        library_scan scan;
        ASSERT_EQ(scan.start(image_), 0);
        // This scan is scoped so it is gone before edit_record changes the image.
        for (const auto& [id, e] : scan.all()) ids[name_to_qstring(e.name)] = id;
    }
    using bytes = std::vector<uint8_t>;
    // holes.bin: its third cluster becomes a hole (the pairs must fit where the old ones were).
    ASSERT_TRUE(edit_record(
        image_, uint64_t(ids.at(QStringLiteral("holes.bin"))),
        [](const bytes& plain, const ntfs::record_s& r, bytes& raw) {
            const auto* d = attribute(r, ntfs::kAttrData);
            if (!d || !d->non_resident) return false;
            std::vector<ntfs::run_s> runs;
            // The edit applies only when the data is one run of three clusters (12000 bytes at
            // 4096 per cluster); any other layout returns false and fails the assert.
            if (!ntfs::decode_runlist({plain.data() + d->runs_offset, d->runs_length}, 0, 1u << 30,
                                      &runs) ||
                runs.size() != 1 || runs[0].length != 3 || runs[0].lcn >= 0x8000)
                return false;
            const uint64_t lcn = uint64_t(runs[0].lcn);
            const uint8_t pairs[] = {0x21, 0x02, uint8_t(lcn), uint8_t(lcn >> 8), 0x01, 0x01, 0x00};
            // The new pairs must fit in the old mapping pairs' space, since the record is edited
            // in place and cannot grow.
            if (sizeof pairs > d->runs_length) return false;
            std::memcpy(raw.data() + d->runs_offset, pairs, sizeof pairs);
            return true;
        }));
    // tail.bin: only its first 5000 bytes were ever written.
    ASSERT_TRUE(edit_record(image_, uint64_t(ids.at(QStringLiteral("tail.bin"))),
                            [](const bytes&, const ntfs::record_s& r, bytes& raw) {
                                const auto* d = attribute(r, ntfs::kAttrData);
                                if (!d || !d->non_resident) return false;
                                // The 8-byte field just before the mapping pairs is set to 5000,
                                // the written length the comment above describes.
                                put_le(raw, d->runs_offset - 0x40 + 0x38, 5000, 8);
                                return true;
                            }));
    // secret.bin: EFS-encrypted data is ciphertext without the user's key.
    ASSERT_TRUE(edit_record(image_, uint64_t(ids.at(QStringLiteral("secret.bin"))),
                            [](const bytes&, const ntfs::record_s& r, bytes& raw) {
                                const auto* d = attribute(r, ntfs::kAttrData);
                                if (!d) return false;
                                // Where the attribute header starts depends on its form: a
                                // non-resident header ends where its runs begin, a resident one
                                // where its value begins.
                                const size_t header = d->non_resident ? d->runs_offset - 0x40
                                                                      : d->value_offset - 0x18;
                                // The encrypted flag is written into the 2-byte flags field at
                                // header offset 12.
                                put_le(raw, header + 12, ntfs::kAttrFlagEncrypted, 2);
                                return true;
                            }));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    // The listing marks what cannot be read as it is on disk; a hole is no lost cluster.
    EXPECT_EQ(by_name(entries, QStringLiteral("secret.bin"))->recovery,
              kNtfsRecoveryEncrypted | 100u);
    // The hole counts as fully recoverable, since it has no clusters to lose.
    EXPECT_EQ(by_name(entries, QStringLiteral("holes.bin"))->recovery, 100u);
    ASSERT_EQ(scan.recover(ids.at(QStringLiteral("holes.bin")), out(QStringLiteral("holes"))), 0);
    QByteArray expected = holes;
    // The third cluster starts at 8192, so with 12000 bytes the last 3808 come back as zeros from
    // the hole.
    expected.replace(8192, 12000 - 8192, QByteArray(12000 - 8192, '\0'));
    EXPECT_TRUE(read_host_file(out(QStringLiteral("holes"))) == expected);

    ASSERT_EQ(scan.recover(ids.at(QStringLiteral("tail.bin")), out(QStringLiteral("tail"))), 0);
    expected = tail;
    // Everything past the 5000 written bytes reads as zeros: 15000 bytes, to the full size of
    // 20000.
    expected.replace(5000, 15000, QByteArray(15000, '\0'));
    EXPECT_TRUE(read_host_file(out(QStringLiteral("tail"))) == expected);

    // Encrypted data is refused outright rather than written out as ciphertext.
    EXPECT_EQ(scan.recover(ids.at(QStringLiteral("secret.bin")), out(QStringLiteral("secret"))),
              ntfs::kErrEncrypted);
}

TEST_F(NtfsImage, MftIsReadInLargePieces) {
    // A 64 MiB volume, with 700 one-byte files whose data stays resident, so the test is about
    // reading records, not file data.
    make(64);
    QList<QStringList> commands;
    for (int i = 0; i < 700; ++i) commands << put(QStringLiteral("/f%1").arg(i), QByteArray("x"));
    ASSERT_TRUE(apply(image_, commands));
    auto bytes = read_host_file(image_);
    // A MemoryDevice counts its reads, so the cost of the walk can be measured.
    auto device = std::make_unique<platform::MemoryDevice>(bytes, 512, false);
    platform::MemoryDevice* mem = device.get();
    library_scan scan;
    ASSERT_EQ(scan.start(std::move(device)), 0);
    // The count is taken after start(), so only the reads made during the walk are measured.
    const uint64_t before = mem->read_calls();
    const auto entries = scan.all();
    EXPECT_GE(entries.size(), 700u);
    // 700+ records in a handful of reads, not one read per record.
    EXPECT_LT(mem->read_calls() - before, 20u);
}

TEST_F(NtfsImage, RecoveryRefusesBadIdsAndUnwritableTargets) {
    make();
    ASSERT_TRUE(apply(image_, {put(QStringLiteral("/x.bin"), pattern(10000, 11)),
                               del(QStringLiteral("/x.bin"))}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* x = by_name(entries, QStringLiteral("x.bin"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(scan.recover(-1, out(QStringLiteral("neg"))), ntfs::kErrArgument);
    // 1 << 30 is far past any record this 32 MiB volume has, so the id is refused up front.
    EXPECT_EQ(scan.recover(1 << 30, out(QStringLiteral("far"))), ntfs::kErrArgument);
    EXPECT_EQ(scan.recover(x->record_id, dir_.path(QStringLiteral("no/such/folder/x"))),
              ntfs::kErrOutput);
    int detail = 0;
    // An all-zero context was never opened, so calls using it are refused.
    uint8_t closed[kNtfsContextBytes] = {};
    EXPECT_EQ(ntfs_scan_recover(closed, x->record_id, "/tmp/never", &detail), ntfs::kErrArgument);
    // The detail out-parameter receives the same code that is returned.
    EXPECT_EQ(detail, ntfs::kErrArgument);
    uint8_t record[kNtfsScanRecordBytes];
    // Asking a closed context for the next record yields 0, no record, and does not crash.
    EXPECT_EQ(ntfs_scan_next(closed, record), 0);
}

TEST_F(NtfsImage, StartupRejectsWhatIsNotNtfs) {
    const QString fat = dir_.fat(QStringLiteral("fat.img"), 32 << 20, 16);
    // The all-zero image and the 100-byte image are created sparse; a FAT volume is a real file
    // system but not NTFS.
    const QString zero = dir_.sparse(QStringLiteral("zero.img"), 1 << 20);
    const QString tiny = dir_.sparse(QStringLiteral("tiny.img"), 100);
    for (const QString& image : {fat, zero, tiny}) {
        // An empty path means that image is not there, so it is skipped; the other images are
        // still checked.
        if (image.isEmpty()) continue;
        library_scan scan;
        EXPECT_EQ(scan.start(image), ntfs::kErrNotNtfs) << image.toStdString();
        // After a rejected start, the context's open byte stays 0, so the context is left in its
        // closed state.
        EXPECT_EQ(scan.context()[kNtfsContextOpen], 0);
    }
    uint8_t context[kNtfsContextBytes] = {};
    // A raw device path is refused with the same argument error as a null path.
    EXPECT_EQ(ntfs_scan_startup("/dev/sda1", context), ntfs::kErrArgument);
    EXPECT_EQ(ntfs_scan_startup(nullptr, context), ntfs::kErrArgument);
}

}  // namespace
