// NTFS structures built byte by byte: fixups, attribute walks, runlists, boot sectors,
// attribute lists, LZNT1 and the naming rules, including hostile input.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ntfs/format.h"
#include "ntfs/lznt1.h"
#include "ntfs/volume.h"

using namespace ntfs;

namespace {

// Little-endian writers, the byte order of every NTFS integer written below.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file record assembled in memory, then protected with an update sequence as on disk.
class record_builder {
public:
    // Fills the record header: "FILE" signature, update sequence array at 0x30 with size/512 + 1
    // entries (3 for 1024 bytes: the USN plus one saved word per 512-byte stride), flags at 0x16
    // and allocated size at 0x1C. The array ends at 0x36, so attributes start at 0x38.
    explicit record_builder(size_t size = 1024, uint16_t flags = kRecordInUse) : b_(size, 0) {
        std::memcpy(b_.data(), "FILE", 4);
        put16(b_, 0x04, 0x30);  // update sequence offset
        put16(b_, 0x06, static_cast<uint16_t>(size / 512 + 1));
        put16(b_, 0x10, 1);     // sequence
        put16(b_, 0x14, 0x38);  // first attribute
        put16(b_, 0x16, flags);
        put32(b_, 0x1C, static_cast<uint32_t>(size));
    }
    // Appends a resident attribute; returns its offset.
    size_t resident(uint32_t type, const std::vector<uint8_t>& value) {
        // Header 0x18 plus value, rounded up to 8: a 76-byte value gives 100, rounded to 104.
        // Value length goes at 0x10 and value offset 0x18 at 0x14.
        const size_t length = (0x18 + value.size() + 7) & ~size_t{7};
        const size_t at = off_;
        put32(b_, at, type);
        put32(b_, at + 4, static_cast<uint32_t>(length));
        put32(b_, at + 0x10, static_cast<uint32_t>(value.size()));
        put16(b_, at + 0x14, 0x18);
        std::memcpy(b_.data() + at + 0x18, value.data(), value.size());
        off_ += length;
        return at;
    }
    // Sets the non-resident byte at 8, flags at 12, lowest VCN at 0x10, run offset 0x40 at 0x20,
    // and allocated, data and initialized size all to data_size; 4 run bytes give a length of
    // 0x48.
    size_t non_resident(uint32_t type, const std::vector<uint8_t>& runs, uint64_t data_size,
                        int64_t lowest_vcn = 0, uint16_t flags = 0) {
        const size_t length = (0x40 + runs.size() + 7) & ~size_t{7};
        const size_t at = off_;
        put32(b_, at, type);
        put32(b_, at + 4, static_cast<uint32_t>(length));
        b_[at + 8] = 1;
        put16(b_, at + 12, flags);
        put64(b_, at + 0x10, static_cast<uint64_t>(lowest_vcn));
        put16(b_, at + 0x20, 0x40);
        put64(b_, at + 0x28, data_size);
        put64(b_, at + 0x30, data_size);
        put64(b_, at + 0x38, data_size);
        std::memcpy(b_.data() + at + 0x40, runs.data(), runs.size());
        off_ += length;
        return at;
    }
    // The record as parsed after fixups (end marker and used size set).
    std::vector<uint8_t> plain() {
        // Works on a copy, so b_ keeps no end marker and more attributes can be appended after a
        // call.
        std::vector<uint8_t> out = b_;
        put32(out, off_, kAttrEnd);
        // Used size ends 8 bytes past the marker's offset: the 4-byte marker plus 4 bytes more.
        put32(out, 0x18, static_cast<uint32_t>(off_ + 8));
        return out;
    }
    // The record as on disk: each 512-byte stride ends in the update sequence number.
    std::vector<uint8_t> protect(uint16_t usn = 0x0A0B) {
        // For each stride i the last two bytes are saved into array slot i at 0x30 + 2i, then
        // replaced with usn; for 1024 bytes, bytes 510–511 go to 0x32 and 1022–1023 to 0x34.
        std::vector<uint8_t> out = plain();
        put16(out, 0x30, usn);
        for (size_t i = 1; i <= out.size() / 512; ++i) {
            out[0x30 + 2 * i] = out[i * 512 - 2];
            out[0x31 + 2 * i] = out[i * 512 - 1];
            put16(out, i * 512 - 2, usn);
        }
        return out;
    }

private:
    std::vector<uint8_t> b_;
    // Offset where the next attribute is appended.
    size_t off_ = 0x38;
};

// Builds a file name value: parent reference with sequence 3 in its top 16 bits (so stripping it
// can be checked), creation and change times at 0x08 and 0x10, size 4321 at 0x30, length in UTF-16
// units at 0x40, namespace at 0x41 and the name from 0x42.
std::vector<uint8_t> file_name_value(const std::u16string& name, uint8_t name_space,
                                     uint64_t parent = 5) {
    std::vector<uint8_t> v(0x42 + 2 * name.size(), 0);
    put64(v, 0, parent | (uint64_t{3} << 48));
    put64(v, 0x08, 132000000000000000ull);  // 2019
    put64(v, 0x10, 133000000000000000ull);  // 2022
    put64(v, 0x30, 4321);
    v[0x40] = static_cast<uint8_t>(name.size());
    v[0x41] = name_space;
    for (size_t i = 0; i < name.size(); ++i) put16(v, 0x42 + 2 * i, name[i]);
    return v;
}

TEST(NtfsFixups, RestoresProtectedWordsAndRejectsTornRecords) {
    record_builder rb;
    rb.resident(kAttrFileName, file_name_value(u"a.txt", kNamespaceWin32));
    const std::vector<uint8_t> plain = rb.plain();
    {
        auto disk = rb.protect();
        ASSERT_NE(disk, plain);
        EXPECT_EQ(apply_fixups(disk), record_status::ok);
        // Everything but the update sequence array itself is as before protection.
        disk[0x30] = plain[0x30], disk[0x31] = plain[0x31];
        for (size_t i = 0x32; i < 0x38; ++i) disk[i] = plain[i];
        EXPECT_EQ(disk, plain);
    }
    struct bad_case {
        const char* what;
        void (*mutate)(std::vector<uint8_t>&);
        record_status expected;
    };
    // Each case mutates a freshly protected record: a flipped byte in a stride's last word no
    // longer matches the USN, a count of 5 describes 4 strides (2048 bytes) not 2, and 1020 or
    // 0x31 puts the array past the record or on an odd offset.
    const bad_case cases[] = {
        {"torn second sector", [](std::vector<uint8_t>& r) { r[1023] ^= 1; },
         record_status::bad_fixup},
        {"torn first sector", [](std::vector<uint8_t>& r) { r[510] ^= 1; },
         record_status::bad_fixup},
        {"count for another size", [](std::vector<uint8_t>& r) { put16(r, 6, 5); },
         record_status::bad_fixup},
        {"count zero", [](std::vector<uint8_t>& r) { put16(r, 6, 0); }, record_status::bad_fixup},
        {"array past the record", [](std::vector<uint8_t>& r) { put16(r, 4, 1020); },
         record_status::bad_fixup},
        {"odd array offset", [](std::vector<uint8_t>& r) { put16(r, 4, 0x31); },
         record_status::bad_fixup},
        {"BAAD signature", [](std::vector<uint8_t>& r) { std::memcpy(r.data(), "BAAD", 4); },
         record_status::not_a_record},
        {"never used", [](std::vector<uint8_t>& r) { std::fill(r.begin(), r.end(), 0); },
         record_status::not_a_record},
    };
    for (const auto& c : cases) {
        auto disk = rb.protect();
        c.mutate(disk);
        EXPECT_EQ(apply_fixups(disk), c.expected) << c.what;
    }
    // A 16-byte buffer is too small to hold a record header.
    std::vector<uint8_t> tiny(16, 0);
    std::memcpy(tiny.data(), "FILE", 4);
    EXPECT_EQ(apply_fixups(tiny), record_status::not_a_record);
}

TEST(NtfsRecord, AttributeWalkRejectsHeadersOutsideTheRecord) {
    record_builder rb(1024, kRecordInUse | kRecordDirectory);
    rb.resident(kAttrStandardInformation, std::vector<uint8_t>(0x48, 0));
    const size_t fn = rb.resident(kAttrFileName, file_name_value(u"dir", kNamespacePosix));
    // Run bytes 0x11 0x04 0x20: one length byte (4 clusters) and one offset byte (cluster 0x20),
    // then the terminator.
    const size_t data = rb.non_resident(kAttrData, {0x11, 0x04, 0x20, 0x00}, 4 * 4096);
    const auto good = rb.plain();
    record_s r;
    ASSERT_TRUE(parse_record(good, &r));
    ASSERT_EQ(r.attributes.size(), 3u);
    EXPECT_TRUE(r.in_use());
    EXPECT_TRUE(r.directory());
    EXPECT_EQ(r.attributes[2].data_size, 4u * 4096);
    // Runs start at the attribute's offset plus the 0x40 written at +0x20.
    EXPECT_EQ(r.attributes[2].runs_offset, data + 0x40);

    struct hostile {
        const char* what;
        size_t at;
        size_t width;
        uint64_t value;
    };
    // Each case writes value in width little-endian bytes at offset at: fn + 4 is the attribute
    // length, fn + 0x10 and fn + 0x14 the value length and offset, fn + 9 the name length, data +
    // 0x20 the run offset, and 0x14 the first attribute offset.
    const hostile cases[] = {
        {"attribute length zero", fn + 4, 4, 0},
        {"attribute length past the record", fn + 4, 4, 4000},
        {"attribute length wraps", fn + 4, 4, 0xFFFFFFF8},
        {"resident value past the attribute", fn + 0x10, 4, 0x1000},
        {"resident value offset past the attribute", fn + 0x14, 2, 0xFFF0},
        {"name past the attribute", fn + 9, 1, 200},
        {"non-resident header too short", data + 4, 4, 0x20},
        {"mapping pairs offset past the attribute", data + 0x20, 2, 0x400},
        {"first attribute past the used size", 0x14, 2, 0x3F0},
        {"first attribute inside the header", 0x14, 2, 0x08},
    };
    for (const auto& c : cases) {
        auto bad = good;
        for (size_t i = 0; i < c.width; ++i)
            bad[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_FALSE(parse_record(bad, &r)) << c.what;
    }
    // A used size that cuts the end marker off still gives the complete attributes.
    auto cut = good;
    // The data attribute is 0x48 long, so this used size ends exactly after it and leaves out the
    // 8 bytes of end marker.
    put32(cut, 0x18, static_cast<uint32_t>(data + 0x48));
    ASSERT_TRUE(parse_record(cut, &r));
    EXPECT_EQ(r.attributes.size(), 3u);
}

// Each pair header has the length's byte count in its low nibble and the offset's in its high
// nibble; offsets are signed and relative to the previous run's LCN, and a zero-width offset makes
// a sparse run (LCN -1). The second case: 0x1000 for 8 clusters, then offset 0xF0 = -16 gives
// 0x1000 - 16.
TEST(NtfsRunlist, DecodesAndRejectsMalformedPairs) {
    struct runlist_case {
        const char* what;
        std::vector<uint8_t> pairs;
        bool ok;
        std::vector<run_s> runs;  // expected when ok
    };
    // 100000 clusters is 0x186A0: offset 0x0186A0 is one past the last cluster, and 16 clusters
    // from 0x018695 (99989) end at 100005.
    const uint64_t total = 100000;
    const std::vector<runlist_case> cases = {
        {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, true, {{0, 256, 16}}},
        {"fragmented, second run backwards",
         {0x21, 0x08, 0x00, 0x10, 0x11, 0x04, 0xF0, 0x00},
         true,
         {{0, 0x1000, 8}, {8, 0x1000 - 16, 4}}},
        {"sparse run between data",
         {0x11, 0x02, 0x20, 0x01, 0x05, 0x11, 0x01, 0x01, 0x00},
         true,
         {{0, 0x20, 2}, {2, -1, 5}, {7, 0x21, 1}}},
        {"no terminator", {0x11, 0x01, 0x30}, true, {{0, 0x30, 1}}},
        {"empty", {0x00}, true, {}},
        {"length field of zero bytes", {0x10, 0x05, 0x00}, false, {}},
        {"length field wider than 8 bytes", {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, false, {}},
        {"offset field wider than 8 bytes", {0x91, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}, false, {}},
        {"truncated offset", {0x31, 0x01, 0x10}, false, {}},
        {"zero length", {0x11, 0x00, 0x10, 0x00}, false, {}},
        {"negative length", {0x11, 0xFF, 0x10, 0x00}, false, {}},
        {"before cluster 0", {0x11, 0x01, 0xF0, 0x00}, false, {}},
        {"past the volume", {0x31, 0x01, 0xA0, 0x86, 0x01, 0x00}, false, {}},
        {"run ends past the volume", {0x32, 0x10, 0x00, 0x95, 0x86, 0x01, 0x00}, false, {}},
        {"huge sparse length",
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
         true,
         {{0, -1, 0x7FFFFFFFFFFFFFFFull}}},
        {"VCN overflow",
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02, 0x00},
         false,
         {}},
    };
    for (const auto& c : cases) {
        std::vector<run_s> runs;
        EXPECT_EQ(decode_runlist(c.pairs, 0, total, &runs), c.ok) << c.what;
        if (!c.ok) continue;
        ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].vcn, c.runs[i].vcn) << c.what;
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn) << c.what;
            EXPECT_EQ(runs[i].length, c.runs[i].length) << c.what;
        }
    }
    // An extent continues at its own lowest VCN.
    std::vector<run_s> runs;
    // Decoding starts at the given lowest VCN, 500, rather than 0.
    ASSERT_TRUE(decode_runlist(std::vector<uint8_t>{0x11, 0x03, 0x40, 0x00}, 500, total, &runs));
    EXPECT_EQ(runs.at(0).vcn, 500);
}

// Bytes per sector at 0x0B, sectors per cluster at 0x0D, total sectors at 0x28, MFT cluster at
// 0x30, mirror cluster 2 at 0x38, clusters per record at 0x40, and the 0x55AA end signature.
std::vector<uint8_t> boot_sector(uint16_t bps, uint8_t spc, int8_t per_record, uint64_t sectors,
                                 uint64_t mft_lcn) {
    std::vector<uint8_t> s(512, 0);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    put16(s, 0x0B, bps);
    s[0x0D] = spc;
    put64(s, 0x28, sectors);
    put64(s, 0x30, mft_lcn);
    put64(s, 0x38, 2);
    s[0x40] = static_cast<uint8_t>(per_record);
    s[510] = 0x55, s[511] = 0xAA;
    return s;
}

TEST(NtfsBootSector, GeometryAndRecordSize) {
    struct boot_case {
        const char* what;
        std::vector<uint8_t> sector;
        bool ok;
        uint32_t cluster, record;
    };
    // A negative record field gives 2^-n bytes (-10 gives 1024, -12 gives 4096, -8 gives 256,
    // below 512); spc 0xF8 read as -8 gives 256 sectors of 512 = 131072. 65536 sectors of 4 KiB
    // clusters are 8192 clusters, so an MFT at 9000 is past the end.
    const std::vector<boot_case> cases = {
        {"4 KiB clusters, 1 KiB records", boot_sector(512, 8, -10, 65536, 4), true, 4096, 1024},
        {"512-byte clusters, 2 clusters per record", boot_sector(512, 1, 2, 65536, 4), true, 512,
         1024},
        {"4 KiB sectors, 4 KiB records", boot_sector(4096, 1, -12, 65536, 4), true, 4096, 4096},
        {"128 KiB clusters (negative count)", boot_sector(512, 0xF8, -10, 1 << 20, 4), true, 131072,
         1024},
        {"not NTFS",
         [] {
             auto s = boot_sector(512, 8, -10, 65536, 4);
             s[3] = 'X';
             return s;
         }(),
         false, 0, 0},
        {"sector size not a power of two", boot_sector(600, 8, -10, 65536, 4), false, 0, 0},
        {"zero sectors per cluster", boot_sector(512, 0, -10, 65536, 4), false, 0, 0},
        {"clusters per record huge", boot_sector(512, 128, 64, 65536, 4), false, 0, 0},
        {"record of 2^-31 bytes", boot_sector(512, 8, -31, 65536, 4), false, 0, 0},
        {"record below 512 bytes", boot_sector(512, 8, -8, 65536, 4), false, 0, 0},
        {"MFT past the volume", boot_sector(512, 8, -10, 65536, 9000), false, 0, 0},
        {"empty volume", boot_sector(512, 8, -10, 0, 0), false, 0, 0},
    };
    for (const auto& c : cases) {
        auto b = parse_boot_sector(c.sector);
        ASSERT_EQ(b.has_value(), c.ok) << c.what;
        if (!b) continue;
        EXPECT_EQ(b->cluster_size, c.cluster) << c.what;
        EXPECT_EQ(b->record_size, c.record) << c.what;
    }
}

TEST(NtfsNames, LongNameWinsOverDosNameInEitherOrder) {
    // The Win32 long name must win whether the DOS name comes before or after it.
    for (bool dos_first : {true, false}) {
        record_builder rb;
        const auto dos = file_name_value(u"LONGFI~1.TXT", kNamespaceDos, 40);
        const auto win = file_name_value(u"long file name.txt", kNamespaceWin32, 40);
        rb.resident(kAttrFileName, dos_first ? dos : win);
        rb.resident(kAttrFileName, dos_first ? win : dos);
        const auto bytes = rb.plain();
        record_s r;
        ASSERT_TRUE(parse_record(bytes, &r));
        summary_s s;
        summarize(bytes, r, &s);
        ASSERT_TRUE(s.have_name);
        EXPECT_EQ(std::u16string(s.name), u"long file name.txt") << dos_first;
        EXPECT_EQ(s.parent, 40u);  // sequence number stripped
        // FILETIME 132000000000000000 minus the epoch offset 116444736000000000, divided by 10^7,
        // is 1555526400 seconds.
        EXPECT_EQ(s.name_created, 1555526400);
        EXPECT_EQ(s.name_size, 4321u);
    }
    // Only a DOS name: it is used.
    record_builder rb;
    rb.resident(kAttrFileName, file_name_value(u"ONLY.TXT", kNamespaceDos));
    const auto bytes = rb.plain();
    record_s r;
    ASSERT_TRUE(parse_record(bytes, &r));
    summary_s s;
    summarize(bytes, r, &s);
    EXPECT_EQ(std::u16string(s.name), u"ONLY.TXT");
}

TEST(NtfsNames, WipedHeaderStillGivesTheNameOfADeletedFile) {
    // Flags 0: the record is not in use, as for a deleted file.
    record_builder rb(1024, 0);
    const size_t at = rb.resident(kAttrFileName, file_name_value(u"lost.doc", kNamespaceWin32, 77));
    auto bytes = rb.plain();
    // What a driver leaves: the end marker written over the name's header.
    put32(bytes, at, kAttrEnd);
    put32(bytes, at + 4, 0);
    record_s r;
    ASSERT_TRUE(parse_record(bytes, &r));
    EXPECT_TRUE(r.attributes.empty());
    // The second argument bounds the parent record: 77 is accepted below 1000 but rejected with
    // 50.
    auto fn = find_wiped_file_name(bytes, 1000);
    ASSERT_TRUE(fn.has_value());
    EXPECT_EQ(fn->parent_reference & kRefRecordMask, 77u);
    EXPECT_EQ(fn->name_length, 8);
    // A parent outside the MFT is not a plausible leftover.
    EXPECT_FALSE(find_wiped_file_name(bytes, 50).has_value());
    // Nothing to find in an empty record.
    EXPECT_FALSE(find_wiped_file_name(record_builder(1024, 0).plain(), 1000).has_value());
}

TEST(NtfsAttributeList, ParsesEntriesAndStopsAtDamage) {
    // Three 0x20-byte entries: type at 0, entry length at 4, lowest VCN i * 100 at 8, reference 70
    // + i at 0x10.
    std::vector<uint8_t> v(3 * 0x20, 0);
    for (int i = 0; i < 3; ++i) {
        put32(v, i * 0x20, i == 0 ? kAttrFileName : kAttrData);
        put16(v, i * 0x20 + 4, 0x20);
        put64(v, i * 0x20 + 8, static_cast<uint64_t>(i * 100));
        put64(v, i * 0x20 + 0x10, 70u + static_cast<uint64_t>(i));
    }
    auto entries = parse_attribute_list(v);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].lowest_vcn, 200);
    EXPECT_EQ(entries[2].reference, 72u);
    // An entry length below the header, or one running past the value, ends the list.
    put16(v, 0x20 + 4, 0x08);
    EXPECT_EQ(parse_attribute_list(v).size(), 1u);
    put16(v, 0x20 + 4, 0x200);
    EXPECT_EQ(parse_attribute_list(v).size(), 1u);
    EXPECT_TRUE(parse_attribute_list({}).empty());
}

TEST(NtfsLznt1, DecompressesChunksAndRejectsBadReferences) {
    struct lz_case {
        const char* what;
        std::vector<uint8_t> in;
        int64_t result;
        std::string expected;
    };
    // "abc" then a reference 3 back of length 12 (4 offset bits this early in the chunk).
    const std::vector<uint8_t> abc = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x09, 0x20};
    // 20 literals, then a reference 20 back of length 5: at 20 bytes in, offsets take
    // 5 bits, so the token is 19 << 11 | 2.
    std::vector<uint8_t> late = {0, 0, 0x00};
    for (int i = 0; i < 8; ++i) late.push_back(static_cast<uint8_t>('A' + i));
    late.push_back(0x00);
    for (int i = 8; i < 16; ++i) late.push_back(static_cast<uint8_t>('A' + i));
    late.push_back(0x10);
    for (int i = 16; i < 20; ++i) late.push_back(static_cast<uint8_t>('A' + i));
    // Flag byte 0x10 after four literals makes the fifth token a reference: 0x9802 is 20 back,
    // length 2 + 3 = 5.
    late.push_back(0x02);
    late.push_back(0x98);
    // Size field is the chunk length minus 3, filled in once the chunk is built.
    late[0] = static_cast<uint8_t>(late.size() - 3);
    late[1] = 0xB0;
    std::string late_text;
    for (int i = 0; i < 20; ++i) late_text += static_cast<char>('A' + i);
    late_text += "ABCDE";
    // Header 0x3FFF without the compressed bit: 0xFFF + 1 = 4096 bytes stored as they are.
    std::vector<uint8_t> stored = {0xFF, 0x3F};
    std::string stored_text;
    for (int i = 0; i < 4096; ++i) {
        stored.push_back(static_cast<uint8_t>('0' + i % 10));
        stored_text += static_cast<char>('0' + i % 10);
    }
    // The failure cases: a reference as the first token, one 3 back after 1 byte, a size field of
    // 0x40 (67 bytes) with 4 present, and a flag 0x02 whose 2-byte token has only one byte.
    const std::vector<lz_case> cases = {
        {"repeat", abc, 15, "abcabcabcabcabc"},
        {"wider offsets later in the chunk", late, 25, late_text},
        {"stored chunk", stored, 4096, stored_text},
        {"stops at a zero header", {0x00, 0x00, 0x05, 0xB0}, 0, ""},
        {"reference before the start", {0x02, 0xB0, 0x01, 0x00, 0x00}, -1, ""},
        {"reference further back than written", {0x03, 0xB0, 0x02, 'x', 0x09, 0x20}, -1, ""},
        {"chunk longer than the input", {0x40, 0xB0, 0x00, 'x'}, -1, ""},
        {"token cut short", {0x02, 0xB0, 0x02, 'x', 0x09}, -1, ""},
    };
    for (const auto& c : cases) {
        // Filled with 0xEE so only the n returned bytes are compared.
        std::vector<uint8_t> out(8192, 0xEE);
        const int64_t n = lznt1_decompress(c.in, out);
        EXPECT_EQ(n, c.result) << c.what;
        if (n > 0) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.expected) << c.what;
        }
    }
    // The output buffer bounds the copy, however long the reference.
    std::vector<uint8_t> small(10);
    // With a 10-byte output the result is 10 and the repeat stops mid-copy.
    EXPECT_EQ(lznt1_decompress(abc, small), 10);
    EXPECT_EQ(std::string(small.begin(), small.end()), "abcabcabca");
}

TEST(NtfsTimes, FiletimeToUnix) {
    // 0 gives 0 rather than a time 1601 years back, while a single 100 ns tick gives a negative
    // time.
    EXPECT_EQ(filetime_to_unix(0), 0);
    EXPECT_EQ(filetime_to_unix(116444736000000000ull), 0);  // 1970-01-01
    EXPECT_EQ(filetime_to_unix(116444736000000000ull + 10000000ull * 86400), 86400);
    EXPECT_LT(filetime_to_unix(1), 0);  // 1601 stays before 1970
}

}  // namespace
