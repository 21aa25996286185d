// Split files: real JPEG, PNG, ZIP and DOCX files cut at cluster boundaries and laid out
// with gaps, reversed, in three pieces, or with a piece missing. Every rebuilt file is
// compared byte for byte with the original; a file that cannot be completed must never
// come back whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <QFile>

#include "carve/rebuild.h"
#include "fixtures/images.h"
#include "split_files.h"

namespace {

using split_test::bytes;
using carve::file_state;

constexpr uint64_t kCluster = 4096;

struct file_kind {
    const char* name;
    carve::validated_kind kind;
    std::function<bytes(uint32_t variant)> make;
};

const file_kind kKinds[] = {
    {"jpeg", carve::validated_kind::jpeg, [](uint32_t s) { return split_test::make_jpeg(s, 480, 360); }},
    {"jpeg_restart_gray", carve::validated_kind::jpeg,
     [](uint32_t s) { return split_test::make_jpeg(s, 400, 300, 92, 4, true); }},
    {"png", carve::validated_kind::png, [](uint32_t s) { return split_test::make_png(s, 160, 120); }},
    {"zip", carve::validated_kind::zip, [](uint32_t s) { return split_test::make_zip(s, 6, 24000); }},
    {"docx", carve::validated_kind::zip, [](uint32_t s) { return split_test::make_docx(s, 40000); }},
};

// Disk layout, in order: "P<i>" piece i of the file (its length in clusters from the
// cut list; the last piece takes the rest), "R<n>" n clusters of random bytes, "Z<n>"
// zeros, "F" another file of the same kind.
struct layout {
    const char* name;
    std::vector<uint64_t> cuts;  // lengths in clusters of every piece but the last
    std::vector<std::string> disk;
    bool complete = true;  // every piece is on the disk
    uint32_t cluster = kCluster;  // given to the search; 0: unknown
};

const layout kLayouts[] = {
    {"one_piece", {}, {"R2", "P0", "R3"}},
    {"random_gap", {5}, {"R2", "P0", "R7", "P1", "R2"}},
    {"zero_gap", {5}, {"R1", "P0", "Z6", "P1", "Z2"}},
    {"other_file_in_gap", {5}, {"R1", "P0", "F", "P1", "R1"}},
    {"reversed", {5}, {"R1", "P1", "R3", "P0", "R2"}},
    {"three_pieces", {3, 4}, {"R1", "P0", "R3", "P1", "R5", "P2", "R2"}},
    {"cluster_size_unknown", {5}, {"R2", "P0", "R4", "P1", "R2"}, true, 0},
    {"second_piece_gone", {5}, {"R1", "P0", "R40"}, false},
};

struct built {
    bytes disk;
    uint64_t start = 0;  // the file's first byte
    uint64_t first_piece = 0;
};

built lay_out(const bytes& file, const bytes& other, const layout& l, uint32_t variant) {
    std::mt19937 rng(variant);
    std::vector<std::pair<uint64_t, uint64_t>> pieces;  // file offset, length
    uint64_t at = 0;
    for (uint64_t c : l.cuts) {
        pieces.push_back({at, c * kCluster});
        at += c * kCluster;
    }
    pieces.push_back({at, file.size() - at});
    built b;
    b.first_piece = pieces[0].second;
    auto pad = [&] { b.disk.resize((b.disk.size() + kCluster - 1) / kCluster * kCluster, 0); };
    for (const std::string& t : l.disk) {
        const uint64_t n = t.size() > 1 ? std::stoull(t.substr(1)) : 0;
        if (t[0] == 'P') {
            if (n == 0) b.start = b.disk.size();
            b.disk.insert(b.disk.end(), file.begin() + ptrdiff_t(pieces[n].first),
                          file.begin() + ptrdiff_t(pieces[n].first + pieces[n].second));
        } else if (t[0] == 'R') {
            for (uint64_t i = 0; i < n * kCluster; ++i) b.disk.push_back(uint8_t(rng()));
        } else if (t[0] == 'Z') {
            b.disk.resize(b.disk.size() + n * kCluster, 0);
        } else {
            b.disk.insert(b.disk.end(), other.begin(), other.end());
        }
        pad();
    }
    return b;
}

bytes gather(const bytes& disk, const std::vector<carve::piece_s>& pieces) {
    bytes out;
    for (const carve::piece_s& p : pieces) {
        if (p.offset + p.length > disk.size()) return {};
        out.insert(out.end(), disk.begin() + ptrdiff_t(p.offset), disk.begin() + ptrdiff_t(p.offset + p.length));
    }
    return out;
}

std::string describe(const carve::rebuild_result_s& r, const built& b) {
    std::string s = "start " + std::to_string(b.start) + " pieces";
    for (const carve::piece_s& p : r.pieces) s += " " + std::to_string(p.offset) + "+" + std::to_string(p.length);
    return s;
}

carve::rebuild_result_s run(const built& b, carve::validated_kind kind, uint32_t cluster) {
    carve::rebuild_limits_s limits;
    limits.cluster_bytes = cluster;
    const carve::read_fn read = [&](uint64_t offset, void* out, size_t n) {
        if (offset > b.disk.size() || n > b.disk.size() - offset) return false;
        std::memcpy(out, b.disk.data() + offset, n);
        return true;
    };
    return carve::rebuild_file(kind, read, b.disk.size(), b.start, 64 << 20, 0, limits);
}

TEST(rebuild, split_files_come_back_byte_exact_or_partial) {
    uint32_t variant = 1;
    for (const file_kind& k : kKinds) {
        const bytes file = k.make(variant++);
        const bytes other = k.make(variant++);
        for (const layout& l : kLayouts) {
            SCOPED_TRACE(std::string(k.name) + " " + l.name);
            uint64_t cut = 0;
            for (uint64_t c : l.cuts) cut += c;
            ASSERT_GT(file.size(), (cut + 1) * kCluster);
            const built b = lay_out(file, other, l, variant++);
            const carve::rebuild_result_s r = run(b, k.kind, l.cluster);
            // A deflated member that spans three pieces cannot be checked across the first
            // join until the second is known; such a file comes back partial.
            const bool member_in_three = std::string(k.name) == "docx" && std::string(l.name) == "three_pieces";
            if (l.complete && !member_in_three) {
                // Checksums prove a join; an image's joins are offered, never called whole.
                const bool proven = k.kind != carve::validated_kind::jpeg;
                EXPECT_EQ(r.state, l.cuts.empty() ? file_state::whole : proven ? file_state::rebuilt : file_state::partial);
                EXPECT_EQ(r.pieces.size(), l.cuts.size() + 1);
                EXPECT_TRUE(gather(b.disk, r.pieces) == file) << describe(r, b);
                continue;
            }
            // Never whole: the first piece up to the break, nothing from elsewhere.
            ASSERT_EQ(r.state, file_state::partial);
            ASSERT_EQ(r.pieces.size(), 1u);
            if (member_in_three) continue;
            EXPECT_EQ(r.pieces[0].offset, b.start);
            EXPECT_GT(r.pieces[0].length, 0u);
            EXPECT_LE(r.pieces[0].length, b.first_piece);
            const bytes got = gather(b.disk, r.pieces);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), file.begin()));
        }
    }
}

}  // namespace

namespace {

// The cluster geometry comes from the boot sector of a real volume, bare or behind an
// MBR; a file the tools wrote starts on one of the clusters it names.
TEST(rebuild, cluster_geometry_comes_from_the_volume) {
    if (!fixtures::have_tool(QStringLiteral("mkfs.fat")) || !fixtures::have_tool(QStringLiteral("mcopy")) ||
        !fixtures::have_tool(QStringLiteral("sfdisk")))
        GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
    fixtures::image_dir dir;
    QByteArray marker(8192, '\0');
    for (int i = 0; i < marker.size(); ++i) marker[i] = char("split-file marker "[i % 18]);
    struct volume_case {
        const char* what;
        QString image;
        uint64_t cluster;
        bool has_file;
    };
    const QString fat32 = dir.fat(QStringLiteral("fat32.img"), 40 << 20, 32, 1);
    const QString fat16 = dir.fat(QStringLiteral("fat16.img"), 32 << 20, 16, 4);
    const QString disk = dir.sparse(QStringLiteral("disk.img"), 40 << 20);
    ASSERT_TRUE(dir.fat_put(fat32, QStringLiteral("::/A.BIN"), marker));
    ASSERT_TRUE(dir.fat_put(fat16, QStringLiteral("::/A.BIN"), marker));
    ASSERT_TRUE(dir.partition(disk, QStringLiteral("dos"), QStringLiteral("2048,65536,6\n")));
    ASSERT_TRUE(dir.place(disk, fat16, 2048 * 512));
    const QString plain = dir.sparse(QStringLiteral("plain.img"), 1 << 20);
    std::vector<volume_case> cases = {
        {"bare FAT32", fat32, 512, true}, {"FAT16 in an MBR partition", disk, 2048, true}, {"no volume", plain, 0, false}};
    if (fixtures::have_tool(QStringLiteral("mkntfs")))
        cases.push_back({"bare NTFS", dir.ntfs(QStringLiteral("ntfs.img"), 32 << 20, 8192), 8192, false});
    for (const volume_case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(c.image);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const carve::read_fn read = [&](uint64_t offset, void* out, size_t n) {
            if (offset > uint64_t(bytes.size()) || n > uint64_t(bytes.size()) - offset) return false;
            std::memcpy(out, bytes.constData() + offset, n);
            return true;
        };
        const carve::rebuild_limits_s g = carve::probe_cluster_geometry(read, uint64_t(bytes.size()));
        EXPECT_EQ(g.cluster_bytes, c.cluster);
        if (!c.has_file) continue;
        const qsizetype at = bytes.indexOf(marker);
        ASSERT_GE(at, 0);
        EXPECT_EQ((uint64_t(at) - g.cluster_base) % c.cluster, 0u) << "file at " << at << ", base " << g.cluster_base;
        EXPECT_LE(g.cluster_base, uint64_t(at));
    }
}

}  // namespace
