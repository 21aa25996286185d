// The NTFS scanner thread over the library: which records it keeps, the tree it links,
// extraction, live paths, and the start-up failure report.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "devices/volume_list.h"
#include "ntfs/volume.h"
#include "ntfs_support.h"
#include "platform/catalog.h"
#include "scan/ntfs_recovery.h"

using namespace ntfs_test;

namespace {

// A catalog that knows no volume and remembers what it was asked for.
class empty_catalog : public platform::Catalog {
public:
    std::optional<platform::drive_info_s> drive(int) override { return std::nullopt; }
    std::optional<std::vector<platform::volume_info_s>> volumes() override {
        return std::vector<platform::volume_info_s>{};
    }
    bool may_read(const platform::volume_info_s&) override { return true; }
    std::optional<platform::volume_info_s> find_volume(int32_t disk, int32_t partition) override {
        asked_disk = disk;
        asked_partition = partition;
        return std::nullopt;
    }
    int asked_disk = -1;
    int asked_partition = -1;
};

class NtfsScanner : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fixtures::have_tool(QStringLiteral("mkntfs"))) GTEST_SKIP() << "mkntfs missing";
        // The failure log goes to the per-user data folder: keep it inside the test.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home_.path()));
    }
    void TearDown() override {
        platform::set_catalog_for_testing(nullptr);
        platform::detach_all_images();
    }
    // Attaches the image and returns its volume as the device lists show it.
    volume_item_s volume_of(const QString& image) {
        EXPECT_FALSE(platform::attach_image(image));
        enumerate_volumes();
        const QString absolute = QFileInfo(image).absoluteFilePath();
        for (size_t i = 1; i < volume_list.size(); ++i)
            if (volume_list[i].device_name.startsWith(absolute)) return volume_list[i];
        ADD_FAILURE() << "no volume for " << image.toStdString();
        return {};
    }
    static void scan(ntfs_recovery_c& scanner, const volume_item_s& volume) {
        scanner.reset();
        scanner.set_volume(volume);
        scanner.start();
        ASSERT_TRUE(scanner.wait(60000));
    }

    QTemporaryDir data_home_;
    fixtures::image_dir dir_;
};

TEST_F(NtfsScanner, KeepsDirectoriesAndDeletedEntriesAndLinksThem) {
    const QString image = dir_.ntfs(QStringLiteral("vol.img"), 32 << 20);
    ASSERT_FALSE(image.isEmpty());
    const QString src_a = dir_.path(QStringLiteral("a")), src_b = dir_.path(QStringLiteral("b"));
    ASSERT_TRUE(write_host_file(src_a, pattern(12345, 1)));
    ASSERT_TRUE(write_host_file(src_b, pattern(50, 2)));
    ASSERT_TRUE(
        apply(image, {{QStringLiteral("mkdir"), QStringLiteral("/live")},
                      {QStringLiteral("mkdir"), QStringLiteral("/live/old")},
                      {QStringLiteral("mkdir"), QStringLiteral("/empty")},
                      {QStringLiteral("write"), QStringLiteral("/live/old/gone.bin"), src_a},
                      {QStringLiteral("write"), QStringLiteral("/live/kept.txt"), src_b},
                      {QStringLiteral("delete"), QStringLiteral("/live/old/gone.bin")},
                      {QStringLiteral("delete"), QStringLiteral("/live/old")}}));
    const volume_item_s volume = volume_of(image);
    ASSERT_EQ(volume.file_system, QStringLiteral("NTFS"));

    ntfs_recovery_c scanner;
    scan(scanner, volume);
    ASSERT_EQ(scanner.startup_result(), 0);
    const auto& table = scanner.entries();
    auto find = [&](const QString& name) -> const ntfs_entry_s* {
        for (const auto& [id, e] : table)
            if (name_to_qstring(e.name) == name) return &e;
        return nullptr;
    };
    const ntfs_entry_s* gone = find(QStringLiteral("gone.bin"));
    const ntfs_entry_s* old = find(QStringLiteral("old"));
    const ntfs_entry_s* live = find(QStringLiteral("live"));
    const ntfs_entry_s* empty = find(QStringLiteral("empty"));
    ASSERT_TRUE(gone && old && live && empty);
    EXPECT_EQ(find(QStringLiteral("kept.txt")), nullptr);  // a live file needs no recovery
    ASSERT_TRUE(table.count(kNtfsRootId));
    EXPECT_EQ(scanner.found_count(), static_cast<int64_t>(table.size()));
    EXPECT_GT(scanner.entries_read(), scanner.found_count());  // the live files were read
    EXPECT_DOUBLE_EQ(scanner.progress(), 1.0);

    // Linked: the deleted file under its deleted folder under a live one; only folders
    // leading to a recoverable file are marked.
    EXPECT_EQ(gone->parent_id, old->record_id);
    EXPECT_EQ(old->parent_id, live->record_id);
    EXPECT_TRUE(old->has_files);
    EXPECT_TRUE(live->has_files);
    EXPECT_TRUE(table.at(kNtfsRootId).has_files);
    EXPECT_FALSE(empty->has_files);
    ASSERT_EQ(old->children.size(), 1u);
    EXPECT_EQ(old->children[0], gone);

    // The live path walks up to the root.
    std::wstring path;
    ASSERT_EQ(scanner.source_path(gone->record_id, &path), 0);
    EXPECT_EQ(QString::fromStdWString(path), volume.path + QStringLiteral("\\live\\old\\gone.bin"));

    // Extraction through the library; an existing file at the target is never replaced.
    const QString taken = dir_.path(QStringLiteral("taken.bin"));
    ASSERT_TRUE(write_host_file(taken, QByteArray(100000, 'x')));
    EXPECT_EQ(scanner.extract(gone->record_id, taken), ntfs::kErrOutput);
    EXPECT_EQ(scanner.extract_error(), taken + QStringLiteral(": already exists"));
    EXPECT_TRUE(read_host_file(taken) == QByteArray(100000, 'x'));
    const QString target = dir_.path(QStringLiteral("gone.bin"));
    EXPECT_EQ(scanner.extract(gone->record_id, target), 0);
    EXPECT_TRUE(read_host_file(target) == pattern(12345, 1));
    EXPECT_EQ(scanner.extract(999999, dir_.path(QStringLiteral("none"))), -1);
    EXPECT_EQ(scanner.source_path(999999, &path), -1);

    // A second scan cleans the library context up first, finds the same, and extraction
    // works on the context it opened.
    const size_t first_count = table.size();
    const int64_t gone_id = gone->record_id;
    scan(scanner, volume);
    EXPECT_EQ(scanner.entries().size(), first_count);
    const QString again = dir_.path(QStringLiteral("again.bin"));
    EXPECT_EQ(scanner.extract(gone_id, again), 0);
    EXPECT_TRUE(read_host_file(again) == pattern(12345, 1));
}

TEST_F(NtfsScanner, StartupFailureIsLoggedAndLeavesNoResults) {
    empty_catalog fake;
    platform::set_catalog_for_testing(&fake);
    volume_item_s volume;
    volume.disk_number = 1;
    volume.partition_number = 2;
    volume.file_system = QStringLiteral("NTFS");
    ntfs_recovery_c scanner;
    // The line goes to the listener; nothing is printed.
    QStringList lines;
    scanner.set_diagnostics([&lines](const QString& line) { lines << line; });
    ::testing::internal::CaptureStderr();
    scan(scanner, volume);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Disk 1, partition 2 is "/dev/hdb2".
    EXPECT_EQ(fake.asked_disk, 1);
    EXPECT_EQ(fake.asked_partition, 2);
    EXPECT_EQ(scanner.startup_result(), ntfs::kErrOpen);
    EXPECT_TRUE(scanner.entries().empty());
    EXPECT_EQ(scanner.found_count(), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(lines, QStringList{QStringLiteral(
                         "ERROR: [ntfs_recovery:105] ntfs_scan_startup failed with return value (-2)")});

    const QString log_path = ntfs_recovery_c::log_file_path();
    EXPECT_TRUE(log_path.startsWith(data_home_.path()));
    QByteArray log = read_host_file(log_path);
    // "Www Mmm dd hh:mm:ss yyyy" then two spaces and the same text the listener got.
    const QByteArray tail =
        "  [ntfs_recovery:105] ntfs_scan_startup failed with return value (-2)\n";
    ASSERT_TRUE(log.endsWith(tail)) << log.constData();
    EXPECT_EQ(log.size(), 24 + tail.size());
    EXPECT_EQ(log[3], ' ');
    EXPECT_EQ(log[13], ':');

    // Appended, not replaced.
    scan(scanner, volume);
    EXPECT_EQ(read_host_file(log_path).size(), 2 * (24 + tail.size()));
}

}  // namespace
