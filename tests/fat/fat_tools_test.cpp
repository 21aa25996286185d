// The FAT scanner on volumes made by mkfs.fat and changed by mtools, bare and inside a
// partitioned disk image: every deleted file is listed with its size and comes back byte
// for byte, and the image is not written to. Then the same through kestrafind-cli.

#include <gtest/gtest.h>

#include <map>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "fat/fat_volume.h"
#include "fat_testkit.h"
#include "fixtures/images.h"
#include "scan/fat_recovery.h"

namespace {

struct layout {
    const char* what;
    int fat_bits;
    uint64_t bytes;
    int sectors_per_cluster;  // 0 = mkfs.fat's choice
    bool partitioned;
    int sector_bytes = 512;
};

// Test names and failure messages show the layout by name.
void PrintTo(const layout& l, std::ostream* os) {
    *os << l.what;
}

constexpr uint64_t kPartitionStart = 2048 * 512;

QByteArray content(int size, int variant) {
    QByteArray b(size, '\0');
    uint32_t x = 2463534242u + variant;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<char>(x);
    }
    return b;
}

struct deleted_file {
    QString target;
    QByteArray data;
    // The name it is listed under: a name mtools stores as a short name only loses its
    // first letter with the deletion mark.
    QString shown;
};

class FatTools : public ::testing::TestWithParam<layout> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "sfdisk"})
            if (!fixtures::have_tool(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " missing";
        qputenv("LC_ALL", "C.UTF-8");  // mtools converts the non-ASCII names through the locale
    }

    // Makes the volume (bare, or placed at sector 2048 of a disk image) with live and
    // deleted files; returns the image the scanner should read.
    QString make(const layout& l) {
        const QString fs =
            dir_.fat(QStringLiteral("fs.img"), l.bytes, l.fat_bits, l.sectors_per_cluster,
                     QString(), l.sector_bytes);
        if (fs.isEmpty()) return {};
        deleted_ = {
            {QStringLiteral("::/Docs/multi.bin"), content(100000, 1), QStringLiteral("_ulti.bin")},
            {QStringLiteral("::/Docs/A very long file name.txt"), content(7777, 2),
             QStringLiteral("A very long file name.txt")},
            {QStringLiteral("::/Фото 2024/photo.jpg"), content(33333, 3), QStringLiteral("_hoto.jpg")},
            {QStringLiteral("::/Trash/a.bin"), content(4321, 4), QStringLiteral("_.bin")},
            {QStringLiteral("::/Trash/Sub/b.bin"), content(12345, 5), QStringLiteral("_.bin")},
            {QStringLiteral("::/Trash/Sub/Résumé 2024.pdf"), content(2222, 6),
             QStringLiteral("Résumé 2024.pdf")},
            {QStringLiteral("::/empty.txt"), QByteArray(), QStringLiteral("_mpty.txt")},
        };
        bool ok = true;
        for (const char* folder : {"::/Docs", "::/Фото 2024", "::/Trash", "::/Trash/Sub"})
            ok = ok && dir_.fat_mkdir(fs, QString::fromUtf8(folder));
        ok = ok && dir_.fat_put(fs, QStringLiteral("::/keep.txt"), content(999, 9));
        for (const auto& f : deleted_) ok = ok && dir_.fat_put(fs, f.target, f.data);
        ok = ok && dir_.fat_put(fs, QStringLiteral("::/Docs/later.txt"), content(100, 8));
        ok = ok && dir_.fat_delete(fs, QStringLiteral("::/Docs/multi.bin"));
        ok = ok && dir_.fat_delete(fs, QStringLiteral("::/Docs/A very long file name.txt"));
        ok = ok && dir_.fat_delete(fs, QStringLiteral("::/Фото 2024/photo.jpg"));
        ok = ok && dir_.fat_delete(fs, QStringLiteral("::/empty.txt"));
        ok = ok && dir_.fat_delete(fs, QStringLiteral("::/Trash"));  // mdeltree
        if (!ok) return {};
        if (!l.partitioned) return fs;
        const QString disk =
            dir_.sparse(QStringLiteral("disk.img"), kPartitionStart + l.bytes + 1024 * 1024);
        const QString script = QStringLiteral("2048,%1,c\n").arg(l.bytes / 512);
        if (!dir_.partition(disk, QStringLiteral("dos"), script) ||
            !dir_.place(disk, fs, kPartitionStart))
            return {};
        return disk;
    }

    static QByteArray sha(const QString& path) {
        QFile f(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return {};
        return hash.result();
    }

    fixtures::image_dir dir_;
    std::vector<deleted_file> deleted_;
};

const fat_entry_s* by_name(const fat_recovery_c& s, const QString& name) {
    for (const auto& [key, e] : s.result_table())
        if (name_to_qstring(e.name) == name) return &e;
    return nullptr;
}

}  // namespace

TEST_P(FatTools, DeletedFilesAreListedAndRecoveredByteForByte) {
    const layout l = GetParam();
    const QString image = make(l);
    ASSERT_FALSE(image.isEmpty()) << "could not make the image";
    const QByteArray before = sha(image);
    // The image file, whose sectors are what its boot sector says; and, for sectors
    // other than 512 bytes, the same bytes on a device that has such sectors itself.
    std::vector<std::pair<const char*, std::shared_ptr<platform::Device>>> devices;
    {
        platform::io_error error;
        std::shared_ptr<platform::Device> file =
            platform::open_device(image, platform::open_mode::read_only, &error);
        ASSERT_TRUE(file) << error.message.toStdString();
        devices.emplace_back("image file", file);
        if (l.sector_bytes != 512)
            devices.emplace_back("device with its own sector size",
                                 std::make_shared<platform::MemoryDevice>(fattest::read_file(image),
                                                                          l.sector_bytes, false));
    }
    for (const auto& [what, device] : devices) {
        SCOPED_TRACE(what);
        fattest::scoped_disk disk(device, l.partitioned ? 1 : 0,
                                  l.partitioned ? kPartitionStart : 0);
        fat_recovery_c s;
        s.set_volume(disk.volume());
        s.run();
        ASSERT_EQ(s.mount_result(), kFatOk);

        // Every deleted file, found by its size, is a deleted file with the right bytes.
        QTemporaryDir out;
        for (const auto& f : deleted_) {
            SCOPED_TRACE(f.target.toStdString());
            const fat_entry_s* found = nullptr;
            for (const auto& [key, e] : s.result_table())
                if (!(e.attributes & kFatAttrDirectory) &&
                    e.size == static_cast<uint32_t>(f.data.size()))
                    found = &e;
            ASSERT_NE(found, nullptr);
            EXPECT_TRUE(found->attributes & kFatAttrDeleted);
            // The name as it was, from the deleted long-name entries.
            EXPECT_EQ(name_to_qstring(found->name), f.shown);
            const QString path = out.filePath(QStringLiteral("f%1").arg(found->start_cluster));
            ASSERT_EQ(s.extract(found->start_cluster, path), 0) << s.extract_error().toStdString();
            EXPECT_EQ(fattest::read_file(path), f.data);
        }
        // Live folders keep their long names and show up as leading to deleted files;
        // the live files are not listed.
        const fat_entry_s* photos = by_name(s, QStringLiteral("Фото 2024"));
        ASSERT_NE(photos, nullptr);
        EXPECT_TRUE(photos->has_files);
        EXPECT_EQ(photos->attributes & kFatAttrDeleted, 0);
        ASSERT_NE(by_name(s, QStringLiteral("Docs")), nullptr);
        EXPECT_EQ(by_name(s, QStringLiteral("keep.txt")), nullptr);
        size_t files = 0;
        for (const auto& [key, e] : s.result_table()) files += !(e.attributes & kFatAttrDirectory);
        EXPECT_EQ(files, deleted_.size());

        // The deleted folder and what was in it.
        const fat_entry_s* b = nullptr;
        for (const auto& [key, e] : s.result_table())
            if (e.size == 12345) b = &e;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->in_deleted_directory, 1);
        std::wstring where;
        ASSERT_EQ(s.source_path(b->start_cluster, &where), 0);
        EXPECT_TRUE(QString::fromStdWString(where).endsWith(QStringLiteral("\\Trash\\Sub\\_.bin")))
            << QString::fromStdWString(where).toStdString();
    }
    EXPECT_EQ(sha(image), before);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FatTools,
    ::testing::Values(layout{"fat12_floppy", 12, 1474560, 0, false},
                      layout{"fat16", 16, 16 << 20, 0, false},
                      layout{"fat32_2k_clusters", 32, 150ull << 20, 4, false},
                      layout{"fat32_one_sector_clusters", 32, 40 << 20, 1, false},
                      layout{"fat32_partitioned", 32, 40 << 20, 1, true},
                      // Drives with large logical sectors (4Kn disks, some USB bridges).
                      layout{"fat12_1k_sectors", 12, 2 << 20, 1, false, 1024},
                      layout{"fat16_2k_sectors", 16, 64 << 20, 1, false, 2048},
                      layout{"fat16_4k_sectors", 16, 64 << 20, 0, false, 4096},
                      layout{"fat32_1k_sectors", 32, 80 << 20, 1, false, 1024},
                      layout{"fat32_4k_sectors", 32, 300ull << 20, 1, false, 4096}),
    [](const ::testing::TestParamInfo<layout>& p) { return std::string(p.param.what); });

// The command-line tool over the partitioned image: JSON listing, recovery into a folder,
// and a clean one-line failure for a volume that is not FAT.
class FatCli : public FatTools {
protected:
    static QString cli() { return QStringLiteral(KF_BINARY_DIR "/kestrafind-cli"); }
    struct result {
        int exit_code;
        QByteArray out, err;
    };
    static result run(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(QStringLiteral(KF_BINARY_DIR));
        p.start(cli(), args);
        if (!p.waitForFinished(120000)) return {-1, {}, {}};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
};

TEST_F(FatCli, ScanListsAndRecoversAPartitionedImage) {
    const QString image = make(layout{"fat32_partitioned", 32, 40 << 20, 1, true});
    ASSERT_FALSE(image.isEmpty());
    const QByteArray before = sha(image);
    QTemporaryDir out;
    const QString recovered = out.filePath(QStringLiteral("recovered"));
    const result r = run({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"),
                          QStringLiteral("--json"), QStringLiteral("--partition"),
                          QStringLiteral("1"), QStringLiteral("--recover"), recovered, image});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    // Everything on stdout is one JSON document, the recovery included.
    QJsonParseError parse;
    const QJsonObject doc = QJsonDocument::fromJson(r.out, &parse).object();
    ASSERT_EQ(parse.error, QJsonParseError::NoError) << parse.errorString().toStdString();
    EXPECT_EQ(doc.value(QStringLiteral("method")).toString(), QStringLiteral("fat"));
    EXPECT_GT(doc.value(QStringLiteral("entries_read")).toInteger(), 0);

    // Each deleted file under its full original path, its clusters all free.
    std::map<QString, QJsonObject> files;
    bool trash_listed = false;
    for (const auto& v : doc.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = v.toObject();
        EXPECT_TRUE(item.value(QStringLiteral("deleted")).toBool() ||
                    item.value(QStringLiteral("directory")).toBool());
        if (item.value(QStringLiteral("directory")).toBool()) {
            trash_listed = trash_listed || item.value(QStringLiteral("path")).toString() ==
                                               QStringLiteral("/Trash");
            continue;
        }
        EXPECT_EQ(item.value(QStringLiteral("clusters_in_use")).toInteger(-1), 0);
        files[item.value(QStringLiteral("path")).toString()] = item;
    }
    EXPECT_TRUE(trash_listed);
    ASSERT_EQ(files.size(), deleted_.size());
    const QJsonObject recovery = doc.value(QStringLiteral("recovery")).toObject();
    EXPECT_EQ(recovery.value(QStringLiteral("recovered")).toInteger(), qint64(deleted_.size()));
    EXPECT_EQ(recovery.value(QStringLiteral("failed")).toInteger(), 0);
    for (const auto& f : deleted_) {
        // "::/Docs/multi.bin" was in /Docs and is listed and recovered as /Docs/_ulti.bin.
        const QString path = f.target.mid(2).section(u'/', 0, -2) + u'/' + f.shown;
        SCOPED_TRACE(path.toStdString());
        ASSERT_EQ(files.count(path), 1u);
        const QString file = recovered + path;
        EXPECT_EQ(fattest::read_file(file), f.data);
        EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(),
                  files[path].value(QStringLiteral("date1")).toInteger());
    }

    // People see the same listing with the estimate on each file.
    const result text = run({QStringLiteral("scan"), QStringLiteral("--method"),
                             QStringLiteral("fat"), QStringLiteral("--partition"),
                             QStringLiteral("1"), image});
    ASSERT_EQ(text.exit_code, 0) << text.err.toStdString();
    const QString listing = QString::fromUtf8(text.out);
    EXPECT_TRUE(listing.contains(QRegularExpression(
        QStringLiteral("A very long file name.txt .*\\[id \\d+\\]  all clusters free"))))
        << text.out.toStdString();
    EXPECT_EQ(sha(image), before);
}

TEST_F(FatCli, NotAFatVolumeFailsWithOneLine) {
    const QString image = dir_.sparse(QStringLiteral("blank.img"), 4 << 20);
    const result r =
        run({QStringLiteral("scan"), QStringLiteral("--method"), QStringLiteral("fat"), image});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}
