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

std::string Be(std::uint64_t v, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) {
        out += static_cast<char>(v >> (8 * i));
    }
    return out;
}

std::string Le(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
    return out;
}

std::string Set(std::string text, std::size_t at, const std::string& bytes) {
    text.replace(at, bytes.size(), bytes);
    return text;
}

const std::string kAfter = std::string(3000, 'x');

// Formats no Debian tool writes, built by their layout rules.

// Header, a 100-byte preview, a 32-byte CFA header and 400 bytes of CFA data.
std::string Raf() {
    std::string h = std::string("FUJIFILMCCD-RAW 0201FF383501") + "X-T0";
    h.resize(0x54, '\0');
    h += Be(0x6C, 4) + Be(100, 4) + Be(0x6C + 100, 4) + Be(32, 4) + Be(0x6C + 132, 4) + Be(400, 4);
    return h + "\xFF\xD8" + std::string(96, 'j') + "\xFF\xD9" + std::string(32, 'h') +
           std::string(400, 'c');
}

// MRM holding PRD (a 4 x 6 sensor, packed 12-bit) and WBG; then 36 bytes of raw data.
std::string Mrw() {
    const std::string prd = std::string("\0PRD", 4) + Be(24, 4) + "21810002" + Be(4, 2) + Be(6, 2) +
                            Be(4, 2) + Be(6, 2) + "\x0C\x0C\x59" + std::string(5, '\0');
    const std::string wbg = std::string("\0WBG", 4) + Be(4, 4) + "wbwb";
    return std::string("\0MRM", 4) + Be(prd.size() + wbg.size(), 4) + prd + wbg +
           std::string(36, 'r');
}

std::string Dex() {
    std::string h = std::string("dex\n035\0", 8);
    h.resize(0x70, '\0');
    h = Set(h, 32, Le(0x70 + 64, 4) + Le(0x70, 4) + Le(0x1234'5678, 4));
    h = Set(h, 52, Le(0x70, 4));  // the map, first thing after the header
    return h + std::string(64, 'd');
}

// Header with an ID list, link info, a name and a working folder (UTF-16), one extra block.
std::string Lnk() {
    std::string h = Le(0x4C, 4) + std::string("\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
    h += Le(0x1 | 0x2 | 0x4 | 0x10 | 0x80, 4);
    h.resize(0x4C, '\0');
    return h + Le(20, 2) + std::string(20, 'i') + Le(36, 4) + std::string(32, 'l') + Le(3, 2) +
           std::string(6, 'n') + Le(2, 2) + std::string(4, 'w') + Le(12, 4) + Le(0xA000'0002, 4) +
           std::string(4, 'e') + Le(0, 4);
}

// Version 3 header, header section 0 (the file size), the directory, then content.
std::string Chm() {
    const std::uint64_t size = 0x78 + 0x54 + 100;
    std::string h = std::string("ITSF") + Le(3, 4) + Le(0x60, 4) + Le(1, 4);
    h.resize(0x38, '\0');
    h += Le(0x60, 8) + Le(0x18, 8) + Le(0x78, 8) + Le(0x54, 8) + Le(size - 100, 8);
    h += Le(0x1FE, 4) + Le(0, 4) + Le(size, 8) + Le(0, 8);
    return h + std::string(0x54, 'd') + std::string(100, 'c');
}

// DV frames: each DIF sequence's header block (its number in the ID), a subcode block; the
// rest of the 150 blocks as zeros.
std::string Dv(int frames, bool system625, int channel = 0) {
    const int sequences = system625 ? 12 : 10;
    std::string out;
    for (int f = 0; f < frames; ++f) {
        for (int s = 0; s < sequences; ++s) {
            std::string seq(150 * 80, '\0');
            const char id = static_cast<char>((s << 4) | (channel << 3) | 0x07);
            seq = Set(seq, 0, std::string{'\x1F', id, '\0', system625 ? '\xBF' : '\x3F'});
            seq = Set(seq, 80, std::string{'\x3F', id, '\0'});
            out += seq;
        }
    }
    return out;
}

struct Case {
    const char* name;
    const char* ext;
    std::string file;
};

std::vector<Case> Files() {
    return {
        {"MXF (ffmpeg)", "MXF", Sample("small.mxf")},
        {"RealMedia (ffmpeg)", "RM", Sample("small.rm")},
        {"SWF (ffmpeg)", "SWF", Sample("small.swf")},
        {"SWF zlib-compressed", "SWF", Sample("small-cws.swf")},
        {"PCX 24-bit (ImageMagick)", "PCX", Sample("rgb.pcx")},
        {"PCX with palette (ImageMagick)", "PCX", Sample("palette.pcx")},
        {"Java class", "CLASS", Sample("Small.class")},
        {"RAF", "RAF", Raf()},
        {"MRW", "MRW", Mrw()},
        {"DEX", "DEX", Dex()},
        {"LNK", "LNK", Lnk()},
        {"CHM", "CHM", Chm()},
        {"DV 625-line, two frames", "DV", Dv(2, true)},
        {"DV 525-line, one frame", "DV", Dv(1, false)},
    };
}

TEST(MoreFormatEnds, WholeFilesEndWhereTheyEnd) {
    for (const auto& c : Files()) {
        ASSERT_GT(c.file.size(), 60u) << c.name;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1 << 16}}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(EndOf(c.ext, c.file + kAfter, piece), c.file.size());
        }
        EXPECT_EQ(EndOf(c.ext, c.file, 4096), c.file.size()) << c.name << " alone";
        EXPECT_TRUE(HeaderHolds(c.ext, Bytes(c.file), 100'000'000)) << c.name;
    }
}

TEST(MoreFormatEnds, ASecondFileRightBehindIsNotTakenIn) {
    for (const auto& c : Files()) {
        if (std::string(c.ext) == "DV") {
            continue;  // below
        }
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EndOf(c.ext, c.file + c.file + kAfter, 4096), c.file.size());
    }
    // Every DV frame starts like a file: a run of frames of one system is one file, a frame of
    // the other system starts the next.
    const std::string pal = Dv(2, true);
    EXPECT_EQ(EndOf("DV", pal + Dv(1, false) + kAfter, 4096), pal.size());
    auto dv = MakeFormatEnd("DV");
    const auto bytes = Bytes(Dv(1, true));
    EXPECT_EQ(dv->feed(bytes), std::nullopt);
    EXPECT_TRUE(dv->goesOn(Bytes(Dv(1, true).substr(0, 512))));
}

TEST(MoreFormatEnds, CutShortStopsWalksButKeepsStatedSizes) {
    // Formats that state their size give it however little follows; walks need their last
    // part, so a cut file keeps its untrimmed length.
    const struct {
        const char* ext;
        std::string file;
        std::size_t keep;
        std::optional<std::uint64_t> end;
    } rows[] = {
        {"DEX", Dex(), 0x70, 0x70 + 64},
        {"RAF", Raf(), 0x6C, Raf().size()},
        {"MRW", Mrw(), 40, Mrw().size()},
        {"CHM", Chm(), 0x78, Chm().size()},
        {"SWF", Sample("small.swf"), 8, Sample("small.swf").size()},
        {"SWF", Sample("small-cws.swf"), 400, std::nullopt},
        {"CLASS", Sample("Small.class"), 150, std::nullopt},
        {"LNK", Lnk(), 150, std::nullopt},
        {"MXF", Sample("small.mxf"), 11000, std::nullopt},  // inside the footer partition
        {"MXF", Sample("small.mxf"), 6000, std::nullopt},   // before it
        {"RM", Sample("small.rm"), 300, std::nullopt},
        {"PCX", Sample("palette.pcx"), 140, std::nullopt},
        {"DV", Dv(1, true), 100000, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ext) + " cut at " + std::to_string(r.keep));
        EXPECT_EQ(EndOf(r.ext, r.file.substr(0, r.keep), 4096), r.end);
    }
    // A palette image whose data ends the carve: no palette after it.
    const std::string pcx = Sample("palette.pcx");
    EXPECT_EQ(EndOf("PCX", pcx.substr(0, pcx.size() - 769), 4096), pcx.size() - 769);
    // And one whose palette mark is missing ends with its data.
    EXPECT_EQ(EndOf("PCX", pcx.substr(0, pcx.size() - 769) + kAfter, 4096), pcx.size() - 769);
}

TEST(MoreFormatEnds, BrokenStructureKeepsTheFileUntrimmed) {
    const std::string cls = Sample("Small.class");
    const std::string cws = Sample("small-cws.swf");
    const std::string mxf = Sample("small.mxf");
    const std::string rm = Sample("small.rm");
    const std::string lnk = Lnk();
    const struct {
        const char* why;
        const char* ext;
        std::string data;
    } rows[] = {
        {"class pool entry of unknown tag", "CLASS", Set(cls, 10, "\x02")},
        {"class: a long in the last pool slot", "CLASS", Set(cls, 8, Be(8, 2))},
        {"class of a Mach-O fat binary", "CLASS", Set(cls, 4, Be(0, 2) + Be(2, 2))},
        {"inflated SWF shorter than stated", "SWF", Set(cws, 4, Le(5000, 4))},
        {"SWF zlib data damaged", "SWF", Set(cws, 40, std::string(16, '\xEE'))},
        {"MXF without its footer", "MXF", mxf.substr(0, 10752) + kAfter},
        {"MXF not starting with a header partition", "MXF", mxf.substr(124) + kAfter},
        {"RealMedia without its data", "RM", rm.substr(0, 202) + kAfter},
        {"RealMedia chunk smaller than its header", "RM", Set(rm, 18 + 4, Be(6, 4)) + kAfter},
        {"LNK link info smaller than its header", "LNK", Set(lnk, 0x4C + 22, Le(8, 4))},
        {"LNK header size wrong", "LNK", Set(lnk, 0, Le(0x50, 4))},
        {"DEX endian tag swapped", "DEX", Set(Dex(), 40, Be(0x1234'5678, 4))},
        {"RAF without a preview", "RAF", Set(Raf(), 0x58, Be(0, 4))},
        {"MRW raw data stored some other way", "MRW", Set(Mrw(), 8 + 8 + 18, "\x33")},
        {"MRW block not inside MRM", "MRW", Set(Mrw(), 4, Be(8, 4))},
        {"CHM file size inside its own directory", "CHM", Set(Chm(), 0x68, Le(0x80, 8))},
        {"PCX planes out of range", "PCX", Set(Sample("rgb.pcx"), 65, "\x09") + kAfter},
        {"DV of two channels", "DV", Dv(1, true) + Dv(1, true, 1) + kAfter},
        {"DV sequence out of order", "DV", Set(Dv(1, true), 2 * 12000 + 1, "\x37") + kAfter},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(EndOf(r.ext, r.data, 4096), std::nullopt);
    }
}

TEST(MoreFormatEnds, LengthFieldsFarPastTheMaximumAreNeverReached) {
    // Stated sizes come back as they are (the carve stops at the definition's maximum); walked
    // lengths are skipped, never read into memory.
    EXPECT_EQ(EndOf("DEX", Set(Dex(), 32, Le(0xFFFF'FFFF, 4)), 4096), 0xFFFF'FFFFu);
    EXPECT_EQ(EndOf("CHM", Set(Chm(), 0x68, Le(std::uint64_t{1} << 60, 8)), 4096),
              std::uint64_t{1} << 60);
    const std::string cls = Sample("Small.class");
    // The method's Code attribute (6 + 13 bytes, before the 10 of the class attribute) is
    // skipped to 4 GiB on; the class attribute, the file's last part, states where it ends.
    const std::size_t code = cls.size() - 10 - 13 - 6;
    EXPECT_EQ(EndOf("CLASS", Set(cls, code + 2, Be(0xFFFF'FFF0, 4)) + kAfter, 4096), std::nullopt);
    EXPECT_EQ(EndOf("CLASS", Set(cls, cls.size() - 6, Be(0xFFFF'FFF0, 4)) + kAfter, 4096),
              cls.size() - 2 + std::uint64_t{0xFFFF'FFF0});
    const std::string mxf = Sample("small.mxf");
    // The fill item after the header partition pack, given an 8-byte length of 2^62.
    std::string huge = mxf.substr(0, 124 + 16) + "\x88" + Be(std::uint64_t{1} << 62, 8);
    EXPECT_EQ(EndOf("MXF", huge + kAfter, 4096), std::nullopt);
    EXPECT_EQ(EndOf("LNK", Set(Lnk(), Lnk().size() - 16, Le(0xFFFF'FFFF, 4)) + kAfter, 4096),
              std::nullopt);
    // The stream header's size (its DATA chunk's is not used: the packets are walked).
    EXPECT_EQ(EndOf("RM", Set(Sample("small.rm"), 86 + 4, Be(0xFFFF'FFFF, 4)) + kAfter, 4096),
              std::nullopt);
    // A PCX of 65536 rows of 65535 bytes decodes no further than the bytes there are.
    std::string pcx = Sample("rgb.pcx");
    pcx = Set(Set(pcx, 10, Le(0xFFFF, 2)), 66, Le(0xFFFF, 2));
    EXPECT_EQ(EndOf("PCX", pcx + std::string(1 << 20, '\x01'), 1 << 16), std::nullopt);
}

TEST(MoreFormatEnds, HeaderChecksTellFalseStartsFromFiles) {
    const std::string noise(200, '\x5A');
    const struct {
        const char* why;
        const char* ext;
        std::string head;
    } rows[] = {
        {"RAF version not digits", "RAF", Set(Raf(), 16, "ab01")},
        {"MRW first block not a block", "MRW", Set(Mrw(), 8, "PRD\0")},
        {"XCF without its version", "XCF", "gimp xcf " + noise},
        {"XCF of width 0", "XCF", std::string("gimp xcf v011\0", 14) + Be(0, 4) + noise},
        {"CHM of version 7", "CHM", Set(Chm(), 4, Le(7, 4))},
        {"DEX header size wrong", "DEX", Set(Dex(), 36, Le(0x71, 4))},
        {"CLASS: Mach-O fat binary", "CLASS", "\xCA\xFE\xBA\xBE" + Be(0, 2) + Be(2, 2) + noise},
        {"SWF: no zlib stream", "SWF", std::string("CWS\x0A") + Le(5000, 4) + noise},
        {"RM header chunk of 4000 bytes", "RM", Set(Sample("small.rm"), 4, Be(4000, 4))},
        {"MXF partition of major version 9", "MXF", Set(Sample("small.mxf"), 20, Be(9, 2))},
        {"DV without a subcode block", "DV", Dv(1, true).substr(0, 80) + noise},
        {"PCX reserved byte set", "PCX", Set(Sample("palette.pcx"), 64, "\x07")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(HeaderHolds(r.ext, Bytes(r.head), 100'000'000));
    }
    const std::string xcf = std::string("gimp xcf v011\0", 14) + Be(16, 4) + Be(16, 4) + Be(0, 4);
    EXPECT_TRUE(HeaderHolds("XCF", Bytes(xcf + noise), 100'000'000));
}

}  // namespace
}  // namespace engine::carving
