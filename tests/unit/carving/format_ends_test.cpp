/*
 * Checks the end finders on files written by real tools and on small hand-built inputs. EndOf must
 * report exactly where a file stops, whether its bytes arrive 1, 13 or 65536 at a time. It must
 * stop before a second file placed right behind, and give no end when a file is cut, damaged or
 * states lengths far past its data. HeaderHolds must accept real starts and reject false ones.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "carving/format_end.h"
#include "format_end_cases.h"

namespace engine::carving {
namespace {

using namespace cases;

// The three bytes after \bin3 and its space are all closing braces. Counted as braces, they would
// close the outer group before the x, so an end equal to the whole string's length shows they are
// skipped as data.
std::string Rtf() {
    // Escaped braces and backslash, and a \bin run whose bytes hold a closing brace.
    return "{\\rtf1\\ansi{\\fonttbl{\\f0 Sans;}}\\f0 a \\{ b \\} c \\\\ d "
           "{\\*\\blob\\bin3 }}}x}\\par}";
}

// The 100-byte SQLite header of a file of `pages` pages of 1024 bytes.
std::string SqliteHeader(std::uint32_t pages, std::uint32_t changes, std::uint32_t validFor) {
    // The change counter fills bytes 24 to 27 and the page count 28 to 31. The 60 zero bytes reach
    // offset 92, where validFor sits, and a last four-byte field at 96 brings the header to 100
    // bytes.
    std::string h =
        std::string("SQLite format 3\0", 16) + std::string("\x04\x00\x01\x01\x00\x40\x20\x20", 8);
    h += Be32(changes) + Be32(pages) + std::string(60, '\0') + Be32(validFor) + Be32(3040000);
    return h;
}

// Filler placed after each file, so an end that overshoots lands inside it instead of at the end
// of the input.
const std::string kAfter = std::string(3000, 'x');

TEST(FormatEnds, RealToolFilesEndWhereTheyEnd) {
    const struct {
        const char* ext;
        std::string file;
    } rows[] = {
        {"MP3", Sample("tagged.mp3")},  // ID3v2, frames, ID3v1
        {"MP3", Sample("v1only.mp3")},  // frames from the first byte
        {"SQLITE", Sample("small.sqlite")},
        {"GZ", Sample("two-members.gz")},  // both members belong to the file
        {"TIF", Sample("strips.tif")},     // strip tables stored out of line
        {"TIF", Sample("tiles.tif")},
        {"RTF", Rtf()},
    };
    for (const auto& r : rows) {
        ASSERT_GT(r.file.size(), 20u);
        // Pieces of 1 and 13 bytes split length fields and markers across feed boundaries; every
        // piece size must give the same end.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1 << 16}}) {
            SCOPED_TRACE(std::string(r.ext) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(EndOf(r.ext, r.file + kAfter, piece), r.file.size());
        }
    }
}

TEST(FormatEnds, ASecondFileRightBehindIsNotTakenIn) {
    const struct {
        const char* ext;
        std::string file;
        std::string next;
    } rows[] = {
        {"MP3", Sample("tagged.mp3"), Sample("tagged.mp3")},
        {"SQLITE", Sample("small.sqlite"), Sample("small.sqlite")},
        {"TIF", Sample("strips.tif"), Sample("tiles.tif")},
        {"RTF", Rtf(), Rtf()},
        {"GZ", Sample("two-members.gz"), Sample("small.sqlite")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ext);
        // Only the first file's size is accepted, so the walk has to stop at that file's last part
        // rather than running through the copy behind it.
        EXPECT_EQ(EndOf(r.ext, r.file + r.next + kAfter, 4096), r.file.size());
    }
}

TEST(FormatEnds, CutShortOrDamagedKeepsTheFileUntrimmed) {
    const std::string tif = Sample("strips.tif");
    const std::string gz = Sample("two-members.gz");
    const struct {
        const char* why;
        const char* ext;
        std::string data;
    } rows[] = {
        {"directory at the end cut off", "TIF", tif.substr(0, tif.size() / 2)},
        {"first member cut short", "GZ", gz.substr(0, 20)},
        {"deflate data damaged", "GZ", gz.substr(0, 12) + "\xFF\xFF\xFF\xFF" + gz.substr(16)},
        {"group never closed", "RTF", Rtf().substr(0, Rtf().size() - 1)},
        {"not RTF at all", "RTF", "{\\rtx1 }"},
        {"SQLite page count stale", "SQLITE", SqliteHeader(4, 7, 6)},
        {"SQLite page size not a power of two", "SQLITE",
         SqliteHeader(4, 7, 7).replace(16, 2, "\x03\x00", 2)},
        {"ID3v2 then no frame", "MP3", "ID3\x03" + std::string(6, '\0') + "zzzz"},
        {"ID3v2 size not sync-safe", "MP3", std::string("ID3\x03\x00\x00\x00\x00\x00\x80", 10)},
        {"TIFF without a byte-order mark", "TIF", std::string("IM*\0", 4) + std::string(20, '\0')},
        {"TIFF strips without lengths (as RW2 stores its raw data)", "RW2",
         std::string("IIU\0\x08\0\0\0\x01\0\x11\x01\x04\0\x01\0\0\0\x40\0\0\0\0\0\0\0", 26)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        // nullopt means no end was found, which leaves the file untrimmed.
        EXPECT_EQ(EndOf(r.ext, r.data + kAfter, 4096), std::nullopt);
    }
}

TEST(FormatEnds, StatedLengthsFarPastTheDataAllocateNothing) {
    // A length far beyond any maximum size is either taken as the end (the carve stops the
    // file at its maximum) or never reached; nothing is allocated for it.
    const std::string tiffHuge =
        std::string("II*\0\x08\0\0\0\x02\0", 10) +
        std::string("\x11\x01\x04\0\x00\x00\x00\x40\x20\0\0\0", 12) +  // 2^30 strip offsets
        std::string("\x17\x01\x04\0\x00\x00\x00\x40\x20\0\0\0", 12) + std::string(4, '\0');
    EXPECT_EQ(EndOf("TIF", tiffHuge + kAfter, 4096), std::nullopt);
    // The change counter and validFor agree (1 and 1), so the stated count is taken as is:
    // 0xFFFFFFF0 pages of 1024 bytes, about 4 TiB.
    EXPECT_EQ(EndOf("SQLITE", SqliteHeader(0xFFFFFFF0u, 1, 1), 4096),
              std::uint64_t{0xFFFFFFF0u} * 1024);
    // The four 0x7F size bytes are sync-safe, 7 bits each, which states a tag of 2^28 − 1 =
    // 268,435,455 bytes that the data never reaches.
    EXPECT_EQ(EndOf("MP3", std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + kAfter, 4096),
              std::nullopt);
    // Skipping the \bin run would take 4,000,000,000 bytes, far more than follow it.
    EXPECT_EQ(EndOf("RTF", "{\\rtf1 \\bin4000000000 }" + kAfter, 4096), std::nullopt);
}

TEST(FormatEnds, HeaderChecksTellFalseStartsFromFiles) {
    const std::string png = Sample("red.png");
    std::string pngBadCrc = png;
    // Byte 29 is the first byte of the IHDR chunk's CRC: an 8-byte signature, then a 4-byte
    // length, a 4-byte type and 13 bytes of data.
    pngBadCrc[29] = static_cast<char>(pngBadCrc[29] ^ 1);
    const std::string noise(64, '\x5A');
    // The false JPG row puts an end marker straight after the start marker. The false GIF row
    // gives a width and height of 0 in place of 1.
    const struct {
        const char* ext;
        std::string head;
        bool holds;
    } rows[] = {
        {"PNG", png, true},
        {"PNG", pngBadCrc, false},
        {"JPG", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), true},
        {"JPG", std::string("\xFF\xD8\xFF\xD9\x00\x10JFIF", 10), false},
        {"GIF", "GIF89a" + std::string("\x01\x00\x01\x00", 4) + noise, true},
        {"GIF", "GIF89a" + std::string(4, '\0') + noise, false},
        {"ZIP",
         "PK\x03\x04" + std::string("\x14\0\0\0\x08\0", 6) + std::string(16, '\0') +
             std::string("\x05\0\0\0", 4) + noise,
         true},
        {"ZIP", "PK\x03\x04" + noise, false},
        {"PDF", "%PDF-1.7\n" + noise, true},
        {"PDF", "%PDF-x" + noise, false},
        {"WAV", "RIFF" + std::string("\x24\0\0\0", 4) + "WAVE" + noise, true},
        {"WAV", "RIFF" + noise, false},  // 1.5 GB stated: past the maximum
        {"WAV", "RIFF" + std::string(40, '\0'), false},
        {"SQLITE", Sample("small.sqlite"), true},
        {"SQLITE", std::string("SQLite format 3\0", 16) + noise, false},
        {"MP3", Sample("tagged.mp3"), true},
        {"MP3", std::string("ID3\x03\0\0\x80\0\0\0", 10) + noise, false},
        {"BMP", "BM" + noise, false},
        {"BZ2", noise, true},              // no check: every match is a candidate
        {"PNG", png.substr(0, 20), true},  // too short to judge
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ext) + " " + std::to_string(r.holds));
        const auto bytes = Bytes(r.head);
        // 60,000,000 is the maximum size given to every row, so a stated size above it (the RIFF
        // row with noise) makes the header fail.
        EXPECT_EQ(HeaderHolds(r.ext, bytes, 60000000), r.holds);
    }
}

}  // namespace
}  // namespace engine::carving
