// The NTFS library on images made by mkntfs and changed through libntfs-3g: what a real
// driver leaves behind after deleting files must be listed and recovered byte-exact.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "ntfs/volume.h"
#include "ntfs_support.h"

using namespace ntfs_test;

namespace {

class NtfsImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fixtures::have_tool(QStringLiteral("mkntfs"))) GTEST_SKIP() << "mkntfs missing";
    }
    // A fresh volume of `mib` MiB with `cluster` bytes per cluster.
    QString make(int mib = 32, int cluster = 4096) {
        image_ = dir_.ntfs(QStringLiteral("vol.img"), uint64_t(mib) << 20, cluster);
        EXPECT_FALSE(image_.isEmpty());
        return image_;
    }
    // Puts `bytes` at `path` on the volume (through a host file).
    QStringList put(const QString& path, const QByteArray& bytes) {
        const QString source = dir_.path(QStringLiteral("src%1").arg(sources_++));
        EXPECT_TRUE(write_host_file(source, bytes));
        return {QStringLiteral("write"), path, source};
    }
    QString source_of(const QByteArray& bytes) {
        const QString source = dir_.path(QStringLiteral("src%1").arg(sources_++));
        EXPECT_TRUE(write_host_file(source, bytes));
        return source;
    }
    static QStringList del(const QString& path) { return {QStringLiteral("delete"), path}; }
    static QStringList mkdir(const QString& path) { return {QStringLiteral("mkdir"), path}; }
    QString out(const QString& name) { return dir_.path(QStringLiteral("out-") + name); }

    fixtures::image_dir dir_;
    QString image_;
    int sources_ = 0;
};

TEST_F(NtfsImage, DeletedFilesAreListedWithParentSizeAndRecoveredByteExact) {
    make();
    struct file_case {
        QString path;
        QString name;
        QString folder;  // empty: the root
        QByteArray bytes;
    };
    const std::vector<file_case> cases = {
        {QStringLiteral("/tiny.txt"), QStringLiteral("tiny.txt"), {}, QByteArray("resident data")},
        {QStringLiteral("/empty.dat"), QStringLiteral("empty.dat"), {}, QByteArray()},
        {QStringLiteral("/docs/one-cluster.bin"), QStringLiteral("one-cluster.bin"),
         QStringLiteral("docs"), pattern(4096, 1)},
        {QStringLiteral("/docs/odd.bin"), QStringLiteral("odd.bin"), QStringLiteral("docs"),
         pattern(5001, 2)},
        {QStringLiteral("/docs/deep/large.bin"), QStringLiteral("large.bin"),
         QStringLiteral("deep"), pattern(3 * 1024 * 1024 + 17, 3)},
        {QStringLiteral("/Übersicht – 日本語 ü.txt"), QStringLiteral("Übersicht – 日本語 ü.txt"), {},
         pattern(777, 4)},
    };
    QList<QStringList> commands{mkdir(QStringLiteral("/docs")), mkdir(QStringLiteral("/docs/deep"))};
    for (const auto& c : cases) commands << put(c.path, c.bytes);
    for (const auto& c : cases) commands << del(c.path);
    ASSERT_TRUE(apply(image_, commands));

    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ntfs_entry_s* e = by_name(entries, c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->flags, kNtfsFlagFile | kNtfsFlagDeleted);
        EXPECT_EQ(e->size, c.bytes.size());
        EXPECT_GT(e->date1, 1600000000);
        EXPECT_GT(e->date2, 1600000000);
        if (c.folder.isEmpty()) {
            EXPECT_EQ(e->parent_id, kNtfsRootId);
        } else {
            const ntfs_entry_s* folder = by_name(entries, c.folder);
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(e->parent_id, folder->record_id);
            EXPECT_EQ(folder->flags, kNtfsFlagDirectory);  // live folder
        }
        const QString target = out(QString::number(e->record_id));
        ASSERT_EQ(scan.recover(e->record_id, target), 0);
        EXPECT_EQ(read_host_file(target), c.bytes);
    }
}

TEST_F(NtfsImage, LiveFilesMetadataAndRootAreReportedAsTheyAre) {
    make();
    ASSERT_TRUE(apply(image_, {put(QStringLiteral("/live.txt"), pattern(9000, 5))}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    ASSERT_TRUE(entries.count(kNtfsRootId));
    const ntfs_entry_s& root = entries.at(kNtfsRootId);
    EXPECT_EQ(root.flags, kNtfsFlagDirectory);
    EXPECT_EQ(root.parent_id, kNtfsRootId);
    EXPECT_EQ(name_to_qstring(root.name), QStringLiteral("."));
    ASSERT_TRUE(entries.count(0));
    EXPECT_EQ(name_to_qstring(entries.at(0).name), QStringLiteral("$MFT"));
    const ntfs_entry_s* live = by_name(entries, QStringLiteral("live.txt"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->flags, kNtfsFlagFile);
    EXPECT_EQ(live->size, 9000);
    // A live file can be recovered too (the preview uses the same call).
    ASSERT_EQ(scan.recover(live->record_id, out(QStringLiteral("live"))), 0);
    EXPECT_EQ(read_host_file(out(QStringLiteral("live"))), pattern(9000, 5));
    // Progress: counter C reaches the total once the walk is over.
    const uint8_t* c = scan.context();
    int64_t total = 0;
    std::memcpy(&total, c + kNtfsContextTotal, 8);
    int32_t visited = 0;
    std::memcpy(&visited, c + kNtfsContextCounterC, 4);
    EXPECT_GT(total, 16);
    EXPECT_EQ(visited, total);
}

TEST_F(NtfsImage, DeletedFolderKeepsItsDeletedFiles) {
    make();
    ASSERT_TRUE(apply(image_, {mkdir(QStringLiteral("/gone")), mkdir(QStringLiteral("/gone/inner")),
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
    ASSERT_TRUE(gone && inner && b);
    EXPECT_EQ(gone->flags, kNtfsFlagDirectory | kNtfsFlagDeleted);
    EXPECT_EQ(gone->parent_id, kNtfsRootId);
    EXPECT_EQ(inner->flags, kNtfsFlagDirectory | kNtfsFlagDeleted);
    EXPECT_EQ(inner->parent_id, gone->record_id);
    EXPECT_EQ(b->parent_id, inner->record_id);
    ASSERT_EQ(scan.recover(b->record_id, out(QStringLiteral("b"))), 0);
    EXPECT_EQ(read_host_file(out(QStringLiteral("b"))), pattern(70000, 7));
    // A folder has no data stream to recover.
    EXPECT_EQ(scan.recover(gone->record_id, out(QStringLiteral("gone"))), ntfs::kErrNoData);
}

TEST_F(NtfsImage, FragmentedFilesAndAttributeListsRecoverInOrder) {
    // Interleaved writes fragment both files; one-cluster turns make so many runs that the
    // runlist spills into extension records behind an $ATTRIBUTE_LIST.
    struct frag_case {
        int cluster;
        int chunk;
        qsizetype size;
        bool expect_attribute_list;
    };
    for (const frag_case c : {frag_case{4096, 16384, 2 * 1024 * 1024, false},
                              frag_case{4096, 4096, 4000000, true}}) {
        SCOPED_TRACE(c.chunk);
        make(32, c.cluster);
        const QByteArray a = pattern(c.size, 8), b = pattern(c.size, 9);
        ASSERT_TRUE(apply(image_, {{QStringLiteral("interleave"), QStringLiteral("/a.bin"), source_of(a),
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
        EXPECT_EQ(file.records.size() > 1, c.expect_attribute_list);
        size_t runs = 0;
        for (const auto& rec : file.records)
            for (const auto& at : rec.record.attributes)
                if (at.type == ntfs::kAttrData && at.non_resident) {
                    std::vector<ntfs::run_s> decoded;
                    ASSERT_TRUE(ntfs::decode_runlist({rec.bytes.data() + at.runs_offset, at.runs_length},
                                                     at.lowest_vcn, volume->boot().total_clusters,
                                                     &decoded));
                    runs += decoded.size();
                }
        EXPECT_GT(runs, 4u);

        ASSERT_EQ(scan.recover(ea->record_id, out(QStringLiteral("a"))), 0);
        EXPECT_TRUE(read_host_file(out(QStringLiteral("a"))) == a);
    }
}

TEST_F(NtfsImage, CompressedFilesAreDecompressed) {
    make();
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
        ASSERT_EQ(scan.recover(e->record_id, out(name)), 0);
        EXPECT_TRUE(read_host_file(out(name)) == bytes);
    }
}

TEST_F(NtfsImage, MftIsReadInLargePieces) {
    make(64);
    QList<QStringList> commands;
    for (int i = 0; i < 700; ++i) commands << put(QStringLiteral("/f%1").arg(i), QByteArray("x"));
    ASSERT_TRUE(apply(image_, commands));
    auto bytes = read_host_file(image_);
    auto device = std::make_unique<platform::MemoryDevice>(bytes, 512, false);
    platform::MemoryDevice* mem = device.get();
    library_scan scan;
    ASSERT_EQ(scan.start(std::move(device)), 0);
    const uint64_t before = mem->read_calls();
    const auto entries = scan.all();
    EXPECT_GE(entries.size(), 700u);
    // 700+ records in a handful of reads, not one read per record.
    EXPECT_LT(mem->read_calls() - before, 20u);
}

TEST_F(NtfsImage, RecoveryRefusesBadIdsAndUnwritableTargets) {
    make();
    ASSERT_TRUE(apply(image_, {put(QStringLiteral("/x.bin"), pattern(10000, 11)), del(QStringLiteral("/x.bin"))}));
    library_scan scan;
    ASSERT_EQ(scan.start(image_), 0);
    const auto entries = scan.all();
    const ntfs_entry_s* x = by_name(entries, QStringLiteral("x.bin"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(scan.recover(-1, out(QStringLiteral("neg"))), ntfs::kErrArgument);
    EXPECT_EQ(scan.recover(1 << 30, out(QStringLiteral("far"))), ntfs::kErrArgument);
    EXPECT_EQ(scan.recover(x->record_id, dir_.path(QStringLiteral("no/such/folder/x"))), ntfs::kErrOutput);
    int detail = 0;
    uint8_t closed[kNtfsContextBytes] = {};
    EXPECT_EQ(ntfs_scan_recover(closed, x->record_id, "/tmp/never", &detail), ntfs::kErrArgument);
    EXPECT_EQ(detail, ntfs::kErrArgument);
    uint8_t record[kNtfsScanRecordBytes];
    EXPECT_EQ(ntfs_scan_next(closed, record), 0);
}

TEST_F(NtfsImage, StartupRejectsWhatIsNotNtfs) {
    const QString fat = dir_.fat(QStringLiteral("fat.img"), 8 << 20, 16);
    const QString zero = dir_.sparse(QStringLiteral("zero.img"), 1 << 20);
    const QString tiny = dir_.sparse(QStringLiteral("tiny.img"), 100);
    for (const QString& image : {fat, zero, tiny}) {
        if (image.isEmpty()) continue;
        library_scan scan;
        EXPECT_EQ(scan.start(image), ntfs::kErrNotNtfs) << image.toStdString();
        EXPECT_EQ(scan.context()[kNtfsContextOpen], 0);
    }
    uint8_t context[kNtfsContextBytes] = {};
    EXPECT_EQ(ntfs_scan_startup("/dev/sda1", context), ntfs::kErrArgument);
    EXPECT_EQ(ntfs_scan_startup(nullptr, context), ntfs::kErrArgument);
}

}  // namespace
