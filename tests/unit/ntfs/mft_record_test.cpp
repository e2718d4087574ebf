/*
 * Tests the readers that work on a single MFT record. ApplyRecordFixup must restore the sector
 * ends its update sequence array protects, reject a torn record and leave unfitting arrays alone.
 * ReadFileNameInOrder and ReadFileNameAttribute pick and convert a $FILE_NAME; the attribute walk
 * they share with ReadDataSize must end at damage. ReadDataSize and FindDataAttribute report the
 * unnamed stream's size and kind. Records come from MftRecordBuilder, and most tests fix them up
 * first through Fixed, since the readers expect the sector ends restored.
 */
#include "ntfs/mft_record.h"

#include <gtest/gtest.h>

#include "support/mft_builder.h"

namespace engine::ntfs {
namespace {

using testing_support::MftRecordBuilder;

TEST(ApplyRecordFixup, RestoresTheEndOfEverySectorTheArrayCovers) {
    auto record = MftRecordBuilder().fileName(u"a", MftRecordBuilder::Ref(5, 5)).build();
    // What the sector ends held before they were protected.
    const std::byte end0[2] = {record[0x32], record[0x33]};
    const std::byte end1[2] = {record[0x34], record[0x35]};
    // Entry 1 of the array, at 0x34, holds what the second sector's end must get back; changing it
    // shows the fixup copies from the array rather than leaving the sector end as it was.
    record[0x34] = std::byte{0x11};
    record[0x35] = std::byte{0x22};
    EXPECT_TRUE(ApplyRecordFixup(record));
    // Entry 0 at 0x32 returns to bytes 510 and 511, the last two of the first 512-byte sector.
    EXPECT_EQ(record[510], end0[0]);
    EXPECT_EQ(record[511], end0[1]);
    // The second sector's end too, not left holding the sequence number.
    EXPECT_EQ(record[1022], std::byte{0x11});
    EXPECT_EQ(record[1023], std::byte{0x22});
    (void)end1;
}

TEST(ApplyRecordFixup, ReportsATornRecordAndLeavesUnfittingArraysAlone) {
    auto torn = MftRecordBuilder().build();
    // Byte 1022 no longer matches the sequence number at the array's start, which is how a sector
    // written apart from the first shows.
    torn[1022] = std::byte{0};  // the second sector was not written with the first
    EXPECT_FALSE(ApplyRecordFixup(torn));

    const struct {
        const char* why;
        std::uint16_t offset;
        std::uint16_t count;
    } rows[] = {{"array past the end", 1023, 3},
                {"count past the end", 0x30, 600},
                {"no entries", 0x30, 0},
                {"only the sequence number", 0x30, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        auto record = MftRecordBuilder().build();
        // The header word at 4 gives the array's offset and the word at 6 its entry count, the
        // sequence number included. At 1023, three 2-byte entries do not fit in 1024 bytes; 600
        // entries need 1200 bytes; counts 0 and 1 protect no sector.
        MftRecordBuilder::Put(record, 4, r.offset, 2);
        MftRecordBuilder::Put(record, 6, r.count, 2);
        const auto before = record;
        // Its result is not checked: whatever it returns, the bytes must stay as built.
        ApplyRecordFixup(record);
        EXPECT_EQ(record, before);
    }
}

// Fixing up first gives the readers the sector ends as they were before protection; the fixup's
// result is ignored.
std::vector<std::byte> Fixed(const MftRecordBuilder& b) {
    auto r = b.build();
    ApplyRecordFixup(r);
    return r;
}

TEST(ReadFileNameInOrder, PrefersLongNamesOverShortOnes) {
    const auto parent = MftRecordBuilder::Ref(40, 3);
    const struct {
        const char* why;
        MftRecordBuilder record;
        std::string name;
    } rows[] = {
        {"Win32-and-DOS over DOS",
         MftRecordBuilder()
             .fileName(u"LONGNA~1.TXT", parent, 2)
             .fileName(u"Long name.txt", parent, 3),
         "Long name.txt"},
        {"Win32 over Win32-and-DOS",
         MftRecordBuilder().fileName(u"both", parent, 3).fileName(u"win32", parent, 1), "win32"},
        {"POSIX when nothing else", MftRecordBuilder().fileName(u"posix", parent, 0), "posix"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // Each row adds the names in a different order, so the choice must come from the namespace
        // value passed to fileName: 1 (Win32) beats 3 (Win32 and DOS), which beats 2 (DOS), and 0
        // (POSIX) is taken when alone.
        const auto info = ReadFileNameInOrder(Fixed(r.record), NameForm::Cleaned);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, r.name);
        // The parent comes back split from the reference built as Ref(40, 3): record 40, sequence
        // number 3.
        EXPECT_EQ(info->parent.record, 40u);
        EXPECT_EQ(info->parent.sequence, 3u);
    }
}

// Builds the expected UTF-8 for the 255-unit row, where each euro sign takes three bytes, 765
// bytes in all.
std::string Repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(ReadFileNameAttribute, CleansNamesOfFilesButKeepsFoldersAsTheyAre) {
    const struct {
        std::u16string raw;
        std::string cleaned;
        std::string unchanged;
    } rows[] = {
        {u"a:b?c.txt", "abc.txt", "a:b?c.txt"},
        {u"x\u0001y", "x y", "x\u0001y"},
        {u"<\"/\\|*>.doc", ".doc", "<\"/\\|*>.doc"},
        // A name without extension whose characters' low bytes hold a "." keeps its characters.
        {u"\u042e\u043b\u044f", "\u042e\u043b\u044f", "\u042e\u043b\u044f"},
        {u"\U0001F600 smile", "\U0001F600 smile", "\U0001F600 smile"},
        {u"lone \xD800 surrogate", "lone \uFFFD surrogate", "lone \uFFFD surrogate"},
        {u"\xDE00 low first, high last \xD83D", "\uFFFD low first, high last \uFFFD",
         "\uFFFD low first, high last \uFFFD"},
        {u"caf\u00e9 \u20ac", "caf\u00e9 \u20ac", "caf\u00e9 \u20ac"},
        // Cleaning drops the colon before units pair up: the two halves make one character.
        {u"a\xD83D:\xDE00", "a\U0001F600", "a\uFFFD:\uFFFD"},
        // The longest name a $FILE_NAME holds, each unit three bytes of UTF-8.
        {std::u16string(255, u'\u20ac'), Repeated("\u20ac", 255), Repeated("\u20ac", 255)},
    };
    for (const auto& r : rows) {
        const auto record =
            Fixed(MftRecordBuilder().fileName(r.raw, MftRecordBuilder::Ref(5, 5), 1));
        // Cleaned drops characters such as ':', '?', '<' and '*' and turns control characters into
        // spaces, while Unchanged keeps them. Both give U+FFFD for any surrogate left unpaired,
        // and in Cleaned the pairing happens after the drop.
        EXPECT_EQ(ReadFileNameAttribute(record, 1, NameForm::Cleaned)->name, r.cleaned);
        EXPECT_EQ(ReadFileNameAttribute(record, 1, NameForm::Unchanged)->name, r.unchanged);
        // Skipped still returns a result for the attribute, with its name left empty.
        EXPECT_EQ(ReadFileNameAttribute(record, 1, NameForm::Skipped)->name, "");
    }
}

TEST(AttributeWalk, EndsAtDamageWithoutReadingOutsideTheRecord) {
    const auto good = MftRecordBuilder().fileName(u"name", MftRecordBuilder::Ref(5, 5)).build();
    const struct {
        const char* why;
        std::size_t at;
        std::uint64_t value;
        unsigned width;
    } rows[] = {
        {"first attribute past the end", 20, 1020, 2},
        {"attribute length 0", 0x38 + 4, 0, 4},
        {"attribute longer than the record", 0x38 + 4, 4000, 4},
        {"value offset past the attribute", 0x38 + 20, 0x300, 2},
        {"name longer than its value", 0x38 + 24 + 64, 200, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        auto record = good;
        // The damage is written after the fixup, so the readers see exactly the poked value and
        // the fixup cannot undo or reject it.
        ApplyRecordFixup(record);
        // The rows poke several fields. In the header, the first attribute's offset is 2 bytes at
        // 20. In the attribute, the length is 4 bytes at +4 and the value offset is 2 bytes at
        // +20. The name length is a byte 64 into the $FILE_NAME value, where 200 UTF-16 units
        // would need 400 bytes.
        MftRecordBuilder::Put(record, r.at, r.value, r.width);
        // Both readers must return nothing rather than read outside the record's bytes.
        EXPECT_FALSE(ReadFileNameInOrder(record, NameForm::Cleaned));
        EXPECT_FALSE(ReadDataSize(record));
    }
}

TEST(ReadDataSize, TakesTheUnnamedStreamsRealSize) {
    const auto runs = MftRecordBuilder::Runs({MftRecordBuilder::Run(3, 100)});
    const struct {
        const char* why;
        MftRecordBuilder record;
        std::optional<std::uint64_t> size;
        DataKind kind;
    } rows[] = {
        {"resident", MftRecordBuilder().residentData(300), 300, DataKind::Resident},
        {"non-resident: real, not allocated", MftRecordBuilder().nonResident(0x80, 10000, runs),
         10000, DataKind::NonResident},
        {"alternate stream first", MftRecordBuilder().residentData(7, u"ads").residentData(12), 12,
         DataKind::Resident},
        {"only an extent that does not start the data",
         MftRecordBuilder().nonResident(0x80, 5, runs, u"", 16), std::nullopt,
         DataKind::NonResident},
        {"no data", MftRecordBuilder().fileName(u"x", 5), std::nullopt, DataKind::None},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const auto record = Fixed(r.record);
        // 8 sectors per cluster lets the runs bound the size, yet none of these sound rows is cut
        // by it.
        const auto size = ReadDataSize(record, 8);
        ASSERT_EQ(size.has_value(), r.size.has_value());
        if (size) {
            // A sound record gives the same size bounded and recorded.
            EXPECT_EQ(size->bounded, *r.size);
            EXPECT_EQ(size->recorded, *r.size);
        }
        // The extent row gives no size yet still counts as non-resident data, so the kind and the
        // size are judged apart.
        EXPECT_EQ(FindDataAttribute(record).kind, r.kind);
    }
}

TEST(ReadDataSize, BoundsADamagedSizeFieldByWhatTheAttributeHolds) {
    // A 652-byte file in one cluster of 8 sectors; its $DATA is the only attribute (at 0x38).
    constexpr std::size_t data = 0x38;
    constexpr std::uint64_t huge = (1ull << 63) + 652;
    // One cluster of 8 sectors, so the runs hold 4096 bytes; the first row shows the built
    // allocated size bounds at 4096 as well, with no cluster size given.
    const auto oneCluster = MftRecordBuilder::Runs({MftRecordBuilder::Run(1, 100)});
    const struct {
        const char* why;
        MftRecordBuilder record;
        std::vector<std::pair<std::size_t, std::uint64_t>> damage;  // 8-byte fields
        std::uint32_t sectorsPerCluster;
        std::uint64_t recorded;
        std::uint64_t bounded;
    } rows[] = {
        {"real size past the allocated size",
         MftRecordBuilder().nonResident(0x80, 652, oneCluster),
         {{data + 48, huge}},
         0,
         huge,
         4096},
        {"real and allocated size past the runs' clusters",
         MftRecordBuilder().nonResident(0x80, 652, oneCluster),
         {{data + 48, huge}, {data + 40, huge}},
         8,
         huge,
         4096},
        {"the same without the cluster size: the allocated size is all there is",
         MftRecordBuilder().nonResident(0x80, 652, oneCluster),
         {{data + 48, 100000}, {data + 40, 200000}},
         0,
         100000,
         100000},
        {"an attribute list: the runs may go on elsewhere",
         MftRecordBuilder()
             .attributeList({{0x80, MftRecordBuilder::Ref(40, 1)}})
             .nonResident(0x80, 100000, oneCluster),
         {},
         8,
         100000,
         100000},
        {"sound, and less than its cluster",
         MftRecordBuilder().nonResident(0x80, 652, oneCluster),
         {},
         8,
         652,
         652},
        {"resident value longer than its attribute",
         MftRecordBuilder().residentData(20),
         {{data + 16, 5000}},
         8,
         5000,
         24},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        auto record = Fixed(r.record);
        for (const auto& [at, value] : r.damage) {
            // A resident length is 4 bytes wide, followed by the value's offset.
            MftRecordBuilder::Put(record, at, value, at == data + 16 ? 4 : 8);
        }
        // Tracing the rows: with cluster size 0 only the allocated size can bound, so 100000 under
        // 200000 stands. With an attribute list the one-cluster run need not be all, so 100000
        // stands again. The resident value is cut to its 48-byte attribute less the 24-byte value
        // offset: 24.
        const auto size = ReadDataSize(record, r.sectorsPerCluster);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->recorded, r.recorded);
        EXPECT_EQ(size->bounded, r.bounded);
        // damaged() is true exactly when the bound cut the recorded size.
        EXPECT_EQ(size->damaged(), r.bounded < r.recorded);
    }
}

}  // namespace
}  // namespace engine::ntfs
