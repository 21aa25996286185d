/*
 * Checks the fixed byte layout of scan records. An NTFS entry and a raw hit are each written into
 * a byte array of the record's size, and chosen offsets are compared with the little-endian bytes
 * of their fields. Reading the bytes back must give the same values, including a name with
 * non-ASCII letters, and must cut names that have no terminator at a fixed length.
 */
#include <gtest/gtest.h>

#include "scan/records.h"

namespace {

TEST(NtfsRecord, WireFormatOffsets) {
    ntfs_entry_s e;
    e.record_id = 0x1122334455667788;
    e.parent_id = 5;
    e.size = 3000;
    e.date2 = 1700000000;
    e.date1 = 1710000000;
    e.flags = kNtfsFlagFile | kNtfsFlagDeleted;
    name_from_qstring(QStringLiteral("Ünïcode.txt"), &e.name);
    uint8_t bytes[kNtfsScanRecordBytes];
    ntfs_entry_to_bytes(e, bytes);
    // record_id is stored little-endian from byte 0: its lowest byte 0x88 comes first and its
    // highest byte 0x11 lands at byte 7.
    EXPECT_EQ(bytes[0], 0x88);
    EXPECT_EQ(bytes[7], 0x11);
    EXPECT_EQ(bytes[8], 5);
    EXPECT_EQ(bytes[48], 0x82);
    // 'Ü' is U+00DC, so 0xDC at byte 56 shows the name is stored as UTF-16 little-endian starting
    // at that offset.
    EXPECT_EQ(bytes[56], 0xDC);  // 'Ü' low byte
    ntfs_entry_s back;
    ntfs_entry_from_bytes(bytes, &back);
    EXPECT_EQ(back.record_id, e.record_id);
    EXPECT_EQ(back.date1, e.date1);
    EXPECT_EQ(back.date2, e.date2);
    EXPECT_EQ(name_to_qstring(back.name), QStringLiteral("Ünïcode.txt"));
}

TEST(NtfsRecord, UnterminatedNameIsCutAt259Units) {
    uint8_t bytes[kNtfsScanRecordBytes] = {};
    // Fills every UTF-16 unit from byte 56 to the end of the record with 'a' and leaves no zero
    // unit, so the reader has no terminator to stop at.
    for (size_t i = 56; i < kNtfsScanRecordBytes; i += 2) bytes[i] = 'a';
    ntfs_entry_s e;
    ntfs_entry_from_bytes(bytes, &e);
    EXPECT_EQ(name_to_qstring(e.name).size(), 259);
}

TEST(RawHit, EightCharacterTypeHasNoTerminator) {
    // 1 << 20 is 0x100000, whose little-endian bytes 00 00 10 put 0x10 at byte 10 if the offset
    // field starts at byte 8; 'h' at byte 31 shows the eight type characters fill bytes 24 to 31.
    raw_hit_s hit{7, 1 << 20, 4096, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}};
    uint8_t bytes[kRawHitBytes];
    raw_hit_to_bytes(hit, bytes);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[10], 0x10);
    EXPECT_EQ(bytes[31], 'h');
    raw_hit_s back;
    raw_hit_from_bytes(bytes, &back);
    // With no terminator in the type field, raw_hit_type must stop at the field's end to give
    // exactly eight characters.
    EXPECT_EQ(raw_hit_type(back), QStringLiteral("abcdefgh"));
    EXPECT_EQ(back.size, 4096u);
}

}  // namespace
