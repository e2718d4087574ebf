/*
 * Checks the signature data files. It covers how one six-line text record is parsed into a
 * definition, which records are rejected and with what message, and how records from a general and
 * a thorough file merge into a type selection with one row per extension. It also covers how
 * checked rows load into a definition set keyed by offset and first byte, and where the shipped
 * files are found.
 */
#include "carving/signature_definitions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace engine::carving {
namespace {

std::string Record(const std::string& ext, const std::string& size, const std::string& header,
                   const std::string& offset, const std::string& description = "Some type") {
    return "Extension: " + ext + "\nMaximum size: " + size + "\nHeader: " + header +
           "\nOffset: " + offset + "\nFooter:\nDescription: " + description + "\n";
}

// Binary mode keeps the line ends exactly as given. The temporary stream is closed at the end of
// its statement, before the returned path is read.
std::string WriteFile(const testing_support::TempDir& dir, const std::string& name,
                      const std::string& text) {
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(SignatureDataFile, HeaderDigitsBecomeBytes) {
    const struct {
        std::string header;
        std::vector<int> bytes;
        const char* text;
    } rows[] = {
        {"ffd8FF", {255, 216, 255}, "FFD8FF"},
        {"ABC", {0xAB, 0x0C}, "ABC"},    // an odd last digit is a pair of its own
        {"ZZ12", {0x00, 0x12}, "ZZ12"},  // other characters count as the digit 0
        {std::string(100, 'e'), std::vector<int>(50, 0xEE), nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.header);
        // "f" is the file name used in error messages; with no error expected, it is never shown.
        const auto content = ParseSignatureDataFile(Record(".jpg", "100", r.header, "1"), "f");
        ASSERT_EQ(content.error, "");
        const SignatureDefinition type = MakeSignatureDefinition(content.records.at(0));
        ASSERT_EQ(type.length, static_cast<int>(r.bytes.size()));
        for (std::size_t i = 0; i < r.bytes.size(); ++i) {
            // Digits pair into bytes in either case: "ABC" gives 0xAB and then 0x0C. The 100-digit
            // row reaches exactly 50 bytes and skips the text check.
            EXPECT_EQ(type.header[i], r.bytes[i]) << i;
        }
        // firstByte repeats header[0]; together with the offset it forms the lookup key that find
        // uses below.
        EXPECT_EQ(type.firstByte, r.bytes[0]);
        if (r.text != nullptr) {
            EXPECT_EQ(type.headerText, r.text);
        }
        EXPECT_EQ(type.extension, ".JPG");
    }
}

TEST(SignatureDataFile, ValueIsTextAfterLastColonTrimmed) {
    // The value is everything after the last colon, with spaces and \r trimmed from both sides; a
    // line with no colon is trimmed whole.
    EXPECT_EQ(LineValue("a: b: .jpg  \r"), ".jpg");
    EXPECT_EQ(LineValue("  no colon here "), "no colon here");
    // CRLF line ends, labels with colons and blank lines after the last record are accepted.
    const auto content = ParseSignatureDataFile(
        "x:y: .png\r\nsize: 5000\r\nh: 89504E47\r\nOffset: 3 bytes in\r\n\r\nd: PNG\r\n\n\n", "f");
    ASSERT_EQ(content.error, "");
    ASSERT_EQ(content.records.size(), 1u);
    EXPECT_EQ(content.records[0].extension, ".png");
    // Labels are not checked, as "x:y:" and "h:" show. The offset keeps its leading number, so "3
    // bytes in" gives 3, while "first" is rejected in the next test.
    EXPECT_EQ(content.records[0].offset, 3);
    EXPECT_EQ(content.records[0].description, "PNG");
}

TEST(SignatureDataFile, RejectsUnsoundRecordsNamingFileAndLine) {
    const std::string good = Record(".jpg", "100", "FFD8", "1");
    const struct {
        const char* why;
        std::string second;  // the record after a good one, starting at line 7
        const char* says;
    } rows[] = {
        {"cut short", "Extension: .png\nMaximum size: 5\n", "cut short"},
        {"slash in extension", Record("./../x", "1", "AA", "1"), "not a dot followed"},
        {"no dot", Record("jpg", "1", "AA", "1"), "not a dot followed"},
        {"dot only", Record(".", "1", "AA", "1"), "not a dot followed"},
        {"eleven letters", Record(".abcdefghijk", "1", "AA", "1"), "not a dot followed"},
        {"empty header", Record(".png", "1", "", "1"), "empty header"},
        {"51 header bytes", Record(".png", "1", std::string(101, 'A'), "1"), "more than 50"},
        {"offset 0", Record(".png", "1", "AA", "0"), "not between 1 and 512"},
        {"offset 513", Record(".png", "1", "AA", "513"), "not between 1 and 512"},
        {"offset text", Record(".png", "1", "AA", "first"), "not between 1 and 512"},
        {"size with letters", Record(".png", "12k", "AA", "1"), "not a decimal number"},
        {"size too large", Record(".png", "99999999999999999999999", "AA", "1"),
         "not a decimal number"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        const auto content = ParseSignatureDataFile(good + r.second, "/x/ZORSig.dll");
        EXPECT_NE(content.error.find("/x/ZORSig.dll: the record at line 7 "), std::string::npos)
            << content.error;
        EXPECT_NE(content.error.find(r.says), std::string::npos) << content.error;
    }
}

TEST(SignatureDataFile, MissingFileGivesTheOpenMessage) {
    testing_support::TempDir dir;
    const auto content = ReadSignatureDataFile(dir / "ZORSig.dll");
    // rfind with position 0 only matches at the start, which makes this a starts-with check. The
    // system's error text follows the file name.
    EXPECT_EQ(content.error.rfind("Couldn't open source file: ", 0), 0u) << content.error;
    EXPECT_NE(content.error.find("ZORSig.dll"), std::string::npos);
    EXPECT_NE(content.error.find("No such file"), std::string::npos);
}

TEST(TypeSelection, OneRowPerExtensionAndUncheckedTypesStayOut) {
    testing_support::TempDir dir;
    const auto general = WriteFile(dir, "g",
                                   Record(".jpg", "100", "FFD8FFE0", "1", "JPEG first") +
                                       Record(".png", "100", "89504E47", "3") +
                                       Record(".jpg", "100", "FFD8FFE1", "1", "again"));
    const auto thorough = WriteFile(
        dir, "t",
        Record(".JPG", "100", "FFD8FFEE", "3", "later") + Record(".gif", "100", "47494638", "1"));
    TypeSelectionModel selection;
    ASSERT_EQ(FillTypeSelection(selection, general, thorough), "");
    // The two .jpg records and the thorough file's .JPG record merge into one row: upper-cased,
    // shown without the dot, keeping the first description seen. GIF comes only from the thorough
    // file and is still checked.
    ASSERT_EQ(selection.rows().size(), 3u);
    EXPECT_EQ(selection.rows()[0].extension, "JPG");
    EXPECT_EQ(selection.rows()[0].description, "JPEG first");
    EXPECT_EQ(selection.rows()[2].extension, "GIF");
    EXPECT_TRUE(selection.rows()[2].checked);

    DefinitionSet set;
    ASSERT_EQ(LoadDefinitions(set, selection, general), "");
    EXPECT_EQ(set.types().size(), 3u);
    // Offsets 1 and 3 in first-seen order, each once.
    EXPECT_EQ(set.keyOffsetList(), (std::vector<std::int32_t>{1, 3}));
    // Both JPEG records share the key (1, 0xFF) and are visited in file order.
    const std::int32_t first = set.find(1, 0xFF);
    ASSERT_EQ(first, 0);
    // Records sharing a key form a chain through next, running from index 0 to index 2 and ending
    // at -1.
    EXPECT_EQ(set.next(first), 2);
    EXPECT_EQ(set.next(2), -1);
    // The only record at offset 3 starts with 0x89, so no record has the key (3, 0xFF).
    EXPECT_EQ(set.find(3, 0xFF), -1);

    selection.setChecked(0, false);
    // LoadDefinitions adds to what the set already holds, so the set is cleared first. The second
    // load then adds GIF to PNG, giving 2.
    set.clear();
    ASSERT_EQ(LoadDefinitions(set, selection, general), "");
    ASSERT_EQ(LoadDefinitions(set, selection, thorough), "");
    // Unchecking the JPG row also leaves out the thorough file's ".JPG" record.
    for (const auto& type : set.types()) {
        EXPECT_NE(type.extension, ".JPG");
    }
    EXPECT_EQ(set.types().size(), 2u);

    TypeSummaryModel summary;
    // Only checked rows are summarised, which leaves PNG and GIF.
    summary.build(selection);
    ASSERT_EQ(summary.rows().size(), 2u);
    EXPECT_EQ(summary.rows()[0].extension, "PNG");
    EXPECT_EQ(summary.rows()[0].folderName, "PNG");
}

TEST(ShippedDefinitions, AllFourFilesAreSoundAndSignatureSearchKnowsManyTypes) {
    const std::string folder = VELANTRIX_SOURCE_DIR "/resources";
    // An empty list of errors means all four shipped files parse without a fault.
    EXPECT_TRUE(CheckSignatureDataFiles(folder, {kSignatureGeneralFile, kSignatureThoroughFile,
                                                 kVideoGeneralFile, kVideoThoroughFile})
                    .empty());
    TypeSelectionModel selection;
    ASSERT_EQ(FillTypeSelection(selection, folder + "/" + kSignatureGeneralFile,
                                folder + "/" + kSignatureThoroughFile),
              "");
    EXPECT_GE(selection.rows().size(), 25u);
    for (const char* type :
         {"JPG", "PNG",  "GIF", "BMP", "TIF", "PDF",    "ZIP", "RAR", "7Z",  "GZ", "MP3",
          "WAV", "FLAC", "OGG", "DOC", "RTF", "SQLITE", "ELF", "EXE", "PSD", "CR2"}) {
        EXPECT_GE(selection.find(type), 0) << type;
    }
    TypeSelectionModel video;
    ASSERT_EQ(FillTypeSelection(video, folder + "/" + kVideoGeneralFile,
                                folder + "/" + kVideoThoroughFile),
              "");
    for (const char* type :
         {"AVI", "MP4", "MOV", "3GP", "MKV", "WEBM", "MPG", "TS", "FLV", "WMV"}) {
        EXPECT_GE(video.find(type), 0) << type;
    }
}

TEST(ShippedDefinitions, FoundBesideTheExecutableFirst) {
    testing_support::TempDir dir;
    WriteFile(dir, "ZORSig.dll", Record(".jpg", "1", "FF", "1"));
    EXPECT_EQ(FindDefinitionFile(dir.path(), "ZORSig.dll"), dir / "ZORSig.dll");
    // There is one message for each named file that cannot be found, and it names that file.
    const auto errors = CheckSignatureDataFiles(dir.path(), {"ZORSig.dll", "ZORSigAdv.dll"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("ZORSigAdv.dll"), std::string::npos);
}

TEST(ShippedDefinitions, FoundInTheShareFolderOfAnInstallUnderAnyPrefix) {
    // PREFIX/bin/velantrix-recovery reads PREFIX/share/velantrix/; beside it still comes first.
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "share/velantrix");
    WriteFile(dir, "share/velantrix/ZORSig.dll", Record(".jpg", "1", "FF", "1"));
    WriteFile(dir, "share/velantrix/ZORSigAdv.dll", Record(".png", "1", "89", "1"));
    WriteFile(dir, "bin/ZORSigAdv.dll", Record(".gif", "1", "47", "1"));
    // ZORSig.dll exists only in share/velantrix, so it is found there. ZORSigAdv.dll exists in
    // both places, and the copy beside the executable wins.
    EXPECT_EQ(FindDefinitionFile(dir / "bin", "ZORSig.dll"), dir / "share/velantrix/ZORSig.dll");
    EXPECT_EQ(FindDefinitionFile(dir / "bin", "ZORSigAdv.dll"), dir / "bin/ZORSigAdv.dll");
    EXPECT_TRUE(CheckSignatureDataFiles(dir / "bin", {"ZORSig.dll", "ZORSigAdv.dll"}).empty());
}

}  // namespace
}  // namespace engine::carving
