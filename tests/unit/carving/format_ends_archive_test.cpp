/*
 * Checks the end finders for archives, executables, office, mail and event-log files, and
 * PostScript. Real-tool samples and hand-built RAR 4, RAR 5, PE32+, EVTX, PST and EPS files are
 * followed by 3000 'x' bytes and fed in various piece sizes. Each must end at its own size, must
 * not take in a second file behind it, and must give no end when cut, damaged or stating lengths
 * past the data. HeaderHolds must accept each real head and refuse a bare signature followed by
 * noise.
 */
#include <gtest/gtest.h>
#include <zlib.h>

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

// Low bytes first: Le(0x8664, 2) gives 64 86.
std::string Le(std::uint64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
    return out;
}

std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A RAR 5 block: CRC32, header size and header (type, flags, data size when given), then data.
std::string Rar5Block(int type, const std::string& data) {
    // Flags 0 means no data. Flags 2 adds a one-byte data size, which works as a RAR 5
    // variable-length number only below 128.
    std::string header = std::string(1, static_cast<char>(type));
    header += data.empty() ? std::string(1, '\0')
                           : std::string("\x02", 1) + static_cast<char>(data.size());
    const std::string sized = static_cast<char>(header.size()) + header;
    // The CRC covers the size byte and the header. With 100 data bytes that is 03 02 02 64, and
    // the block is 4 + 4 + 100 = 108 bytes.
    return Le(Crc(sized), 4) + sized + data;
}

// Signature, main header (type 1), file header (type 2) with 100 data bytes, then end of archive
// (type 5).
std::string Rar5() {
    return std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Block(1, "") +
           Rar5Block(2, std::string(100, 'p')) + Rar5Block(5, "");
}

// Each block is a zero CRC, a type, two flag bytes and a two-byte size. The file block's size 0x20
// covers 7 fixed bytes, the 4-byte packed size and 21 more.
std::string Rar4() {
    // Marker, archive header, a file block whose packed size (50) follows its header fields,
    // and the end block.
    return std::string("Rar!\x1A\x07\x00", 7) + std::string("\x00\x00\x73\x00\x00\x0D\x00", 7) +
           std::string(6, '\0') + std::string("\x00\x00\x74\x00\x80\x20\x00", 7) + Le(50, 4) +
           std::string(21, 'h') + std::string(50, 'd') +
           std::string("\x00\x00\x7B\x00\x40\x07\x00", 7);
}

// A PE32+ file: DOS header, COFF and optional headers, one section of 512 bytes at 512 and a
// certificate table of 100 bytes after it, which the file ends with.
std::string Pe() {
    // The DOS header's field at 60 points to the PE signature at 64.
    std::string f = "MZ" + std::string(58, '\0') + Le(64, 4);
    f += std::string("PE\0\0", 4) + Le(0x8664, 2) + Le(1, 2) + std::string(12, '\0') + Le(240, 2) +
         Le(0x22, 2);
    // Magic 0x20B marks PE32+. Its directories start at 112, so the fifth one, the certificate
    // table, is at 144.
    std::string optional = Le(0x20B, 2) + std::string(238, '\0');
    optional.replace(60, 4, Le(512, 4));                 // size of the headers
    optional.replace(108, 4, Le(16, 4));                 // directories
    optional.replace(144, 8, Le(1024, 4) + Le(100, 4));  // certificate table
    // A 40-byte header: name, zero virtual size and address, then raw size 512 at file offset 512.
    std::string section =
        ".text" + std::string(11, '\0') + Le(512, 4) + Le(512, 4) + std::string(16, '\0');
    f += optional + section;
    f.resize(512, '\0');
    // Section data fills bytes 512–1023 and the certificate 1024–1123, for 1124 bytes in all.
    return f + std::string(512, 'c') + std::string(100, 's');
}

// Header size 128, version 3.1, header block 4096 and the chunk count at 42. Evtx(2) is 4096 + 2 ×
// 65536 bytes.
std::string Evtx(int chunks) {
    std::string h = std::string("ElfFile\0", 8) + std::string(24, '\0') + Le(128, 4) + Le(1, 2) +
                    Le(3, 2) + Le(4096, 2) + Le(chunks, 2);
    h.resize(4096, '\0');
    return h + std::string(65536 * chunks, 'e');
}

std::string Pst(bool unicode) {
    // Version 23 is the Unicode layout, with an 8-byte end offset at 184. Version 14 is the ANSI
    // layout, with 4 bytes at 168. Both state 1536, the 512-byte header plus 1024 bytes.
    std::string h = "!BDN" + Le(0, 4) + "SM" + Le(unicode ? 23 : 14, 2);
    h.resize(512, '\0');
    if (unicode) {
        h.replace(184, 8, Le(1536, 8));
    } else {
        h.replace(168, 4, Le(1536, 4));
    }
    return h + std::string(1024, 'p');
}

// EPS with a binary header: PostScript at 30 (200 bytes), TIFF preview after it (300 bytes).
std::string Eps() {
    // The header is 30 bytes, with no metafile and FF FF for no checksum. The end is 230 + 300 =
    // 530.
    return std::string("\xC5\xD0\xD3\xC6", 4) + Le(30, 4) + Le(200, 4) + Le(0, 8) + Le(230, 4) +
           Le(300, 4) + "\xFF\xFF" + "%!PS-Adobe-3.0 EPSF-3.0" + std::string(177, ' ') +
           std::string(300, 't');
}

const std::string kPs = "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n%%EOF\n";

const std::string kAfter = std::string(3000, 'x');

TEST(FormatEndsArchive, WholeFilesEndWhereTheyEnd) {
    const struct {
        const char* ext;
        std::string file;
    } rows[] = {
        {"BZ2", Sample("two-streams.bz2")},  // both streams belong to the file
        {"XZ", Sample("two-streams.xz")},
        {"ZST", Sample("two-frames.zst")},  // with and without the content checksum
        {"7Z", Sample("small.7z")},
        {"TAR", Sample("small.tar")},  // zero blocks up to the record's end
        {"CAB", Sample("small.cab")},
        {"RAR", Rar4()},
        {"RAR", Rar5()},
        {"DOC", Sample("small.doc")},
        {"EXE", Pe()},
        {"ELF", Sample("exit.elf")},   // the section header table last
        {"PSD", Sample("small.psd")},  // RLE rows
        {"ICO", Sample("small.ico")},
        {"TTF", Sample("small.ttf")},
        {"EVTX", Evtx(2)},
        {"PST", Pst(false)},
        {"PST", Pst(true)},
        {"EPS", Eps()},
        {"PS", kPs},
    };
    for (const auto& r : rows) {
        // A sample that failed to load would be empty, and this stops the test before any
        // comparison.
        ASSERT_GT(r.file.size(), 20u);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{1 << 16}}) {
            SCOPED_TRACE(std::string(r.ext) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(EndOf(r.ext, r.file + kAfter, piece), r.file.size());
        }
    }
}

// The RAR row puts a RAR 4 archive behind a RAR 5 one.
TEST(FormatEndsArchive, ASecondFileRightBehindIsNotTakenIn) {
    const struct {
        const char* ext;
        std::string file;
        std::string next;
    } rows[] = {
        {"BZ2", Sample("two-streams.bz2"), Sample("small.7z")},
        {"XZ", Sample("two-streams.xz"), Sample("small.7z")},
        {"ZST", Sample("two-frames.zst"), Sample("small.tar")},
        {"7Z", Sample("small.7z"), Sample("small.7z")},
        {"TAR", Sample("small.tar"), Sample("small.tar")},
        {"CAB", Sample("small.cab"), Sample("small.cab")},
        {"RAR", Rar5(), Rar4()},
        {"DOC", Sample("small.doc"), Sample("small.doc")},
        {"EXE", Pe(), Pe()},
        {"ELF", Sample("exit.elf"), Sample("exit.elf")},
        {"PSD", Sample("small.psd"), Sample("small.psd")},
        {"ICO", Sample("small.ico"), Sample("small.ico")},
        {"TTF", Sample("small.ttf"), Sample("small.ttf")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ext);
        EXPECT_EQ(EndOf(r.ext, r.file + r.next + kAfter, 4096), r.file.size());
    }
}

TEST(FormatEndsArchive, EndsFollowTheFileWhenTheCarveStopsRightBehindIt) {
    // Nothing after the file, or only zeros: the end is still the file's own.
    for (const char* ext : {"BZ2", "XZ", "ZST", "TAR"}) {
        SCOPED_TRACE(ext);
        const std::string file = Sample(std::string(ext) == "BZ2"   ? "two-streams.bz2"
                                        : std::string(ext) == "XZ"  ? "two-streams.xz"
                                        : std::string(ext) == "ZST" ? "two-frames.zst"
                                                                    : "small.tar");
        EXPECT_EQ(EndOf(ext, file, 4096), file.size());
        // 5000 zero bytes behind the file must not move the end.
        EXPECT_EQ(EndOf(ext, file + std::string(5000, '\0'), 4096), file.size());
    }
}

TEST(FormatEndsArchive, CutShortOrDamagedKeepsTheFileUntrimmed) {
    const std::string bz2 = Sample("two-streams.bz2");
    const std::string xz = Sample("two-streams.xz");
    const std::string zst = Sample("two-frames.zst");
    const std::string sevenZip = Sample("small.7z");
    const std::string tar = Sample("small.tar");
    std::string bz2Bad = bz2;
    bz2Bad[11] = static_cast<char>(bz2Bad[11] ^ 0x10);  // the first block's CRC
    std::string sevenBadCrc = sevenZip;
    // Byte 20 lies in the next header size, which the start header CRC covers.
    sevenBadCrc[20] = static_cast<char>(sevenBadCrc[20] ^ 1);
    std::string tarBadSum = tar;
    tarBadSum[0] = static_cast<char>(tarBadSum[0] ^ 1);
    std::string rar5BadCrc = Rar5();
    // Byte 8 is the first byte of the main header's CRC32.
    rar5BadCrc[8] = static_cast<char>(rar5BadCrc[8] ^ 1);
    // The TAR row keeps only one of the two zero blocks that end an archive. RAR 4 drops its
    // 7-byte end block, and CAB states 16 bytes, less than its own 36-byte header.
    const struct {
        const char* why;
        const char* ext;
        std::string data;
    } rows[] = {
        {"BZ2 first stream cut short", "BZ2", bz2.substr(0, 300)},
        {"BZ2 block CRC not the one the stream's CRC was made of", "BZ2", bz2Bad},
        {"XZ stream cut before its footer", "XZ", xz.substr(0, 300)},
        {"ZST cut inside its first block header", "ZST", zst.substr(0, 8)},
        {"7Z start header CRC wrong", "7Z", sevenBadCrc},
        {"TAR header checksum wrong", "TAR", tarBadSum},
        {"TAR with one zero block only", "TAR", tar.substr(0, 1536) + std::string(512, '\0')},
        {"RAR 5 header CRC wrong", "RAR", rar5BadCrc},
        {"RAR 4 without the end block", "RAR", Rar4().substr(0, Rar4().size() - 7)},
        {"CAB size below its header", "CAB",
         std::string("MSCF\0\0\0\0\x10\0\0\0", 12) + std::string(24, '\0')},
    };
    const std::string doc = Sample("small.doc");
    const std::string elf = Sample("exit.elf");
    std::string docNoFat = doc;
    // Offset 76 holds the first FAT sector location, and 0xFFFFFFFF there lists none.
    docNoFat.replace(76, 4, Le(0xFFFFFFFF, 4));
    std::string psdZip = Sample("small.psd");
    // Byte 30 is the sector shift, and 0x0C means 4096-byte sectors. The ICO image sits at offset
    // 4, inside its own 22 bytes of header and directory, and the EVTX row states a 512-byte
    // header block.
    const struct {
        const char* why;
        const char* ext;
        std::string data;
    } more[] = {
        {"OLE2 table sector not listed", "DOC", docNoFat},
        {"OLE2 sector size of another version", "DOC", doc.substr(0, 30) + "\x0C" + doc.substr(31)},
        {"ELF header cut short", "ELF", elf.substr(0, 40)},
        {"PE without its signature", "EXE", Pe().substr(0, 64) + "NE" + Pe().substr(66)},
        {"ICO image inside its own directory", "ICO",
         std::string("\0\0\1\0\1\0", 6) + std::string(8, '\0') + Le(40, 4) + Le(4, 4)},
        {"EVTX header block of another size", "EVTX", Evtx(1).replace(40, 2, Le(512, 2))},
        {"PS without its end", "PS", "%!PS-Adobe-3.0\nshowpage\n"},
    };
    for (const auto& r : more) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(EndOf(r.ext, r.data + kAfter, 4096), std::nullopt);
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(EndOf(r.ext, r.data + kAfter, 4096), std::nullopt);
    }
}

TEST(FormatEndsArchive, StatedLengthsFarPastTheDataAllocateNothing) {
    // A 7-Zip start header naming a next header 2^40 bytes on: taken as the end (the carve
    // stops at the maximum size), nothing read or kept for it.
    std::string start = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    const std::string tail = Le(1ull << 40, 8) + Le(100, 8) + Le(0, 4);
    start += Le(Crc(tail), 4) + tail;
    // 32 bytes of start header, then the offset and size: 32 + 2^40 + 100.
    EXPECT_EQ(EndOf("7Z", start + kAfter, 4096), 32 + (1ull << 40) + 100);
    // A RAR 5 header claiming 1 MiB of header: refused, not buffered.
    EXPECT_EQ(EndOf("RAR", std::string("Rar!\x1A\x07\x01\x00", 8) + "\0\0\0\0\x80\x80\x40" + kAfter,
                    4096),
              std::nullopt);
    // A TAR header with a base-256 size of 2^50 bytes: the walk jumps past the data seen.
    std::string tar = Sample("small.tar").substr(0, 512);
    // 0x80 marks a base-256 size. The other eleven bytes, read big-endian, are four zeros, 04 and
    // six zeros: 4 × 2^48 = 2^50.
    tar.replace(124, 12, std::string("\x80\0\0\0", 4) + std::string("\0\x04\0\0\0\0\0\0", 8));
    // The checksum is summed with its own field set to eight spaces.
    tar.replace(148, 8, "        ");
    unsigned sum = 0;
    for (const char c : tar) {
        sum += static_cast<unsigned char>(c);
    }
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    // Six octal digits and a NUL, so the field's eighth byte stays a space.
    tar.replace(148, 7, std::string(field, 6) + '\0');
    EXPECT_EQ(EndOf("TAR", tar + kAfter, 4096), std::nullopt);
}

TEST(FormatEndsArchive, HeaderChecksTellFalseStartsFromFiles) {
    const std::string noise(600, '\x5A');
    const auto flipped = [](std::string s, std::size_t at) {
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    // Each flipped byte falls under a CRC or checksum: byte 20 of the 7-Zip start header, byte 3
    // of the TAR name, and the RAR 5 main header's flags at 14.
    const struct {
        const char* ext;
        std::string head;
        bool holds;
    } rows[] = {
        {"XZ", Sample("two-streams.xz"), true},
        {"XZ",
         std::string("\xFD"
                     "7zXZ\0",
                     6) +
             noise,
         false},
        {"ZST", Sample("two-frames.zst"), true},
        {"ZST", std::string("\x28\xB5\x2F\xFD\x08", 5) + noise, false},
        {"7Z", Sample("small.7z"), true},
        {"7Z", flipped(Sample("small.7z"), 20), false},  // start header CRC
        {"TAR", Sample("small.tar"), true},
        {"TAR", flipped(Sample("small.tar"), 3), false},  // header checksum
        {"RAR", Rar5(), true},
        {"RAR", flipped(Rar5(), 14), false},
        {"RAR", Rar4(), true},
        {"RAR", std::string("Rar!\x1A\x07\x00", 7) + noise, false},
        {"CAB", Sample("small.cab"), true},
        {"CAB", std::string("MSCF\0\0\0\0", 8) + noise, false},
        {"DOC", Sample("small.doc"), true},
        {"DOC", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + noise, false},
        {"EXE", Pe(), true},
        {"EXE", "MZ" + noise, false},
        {"ELF", Sample("exit.elf"), true},
        {"ELF",
         "\x7F"
         "ELF" +
             noise,
         false},
        {"PSD", Sample("small.psd"), true},
        {"PSD", "8BPS" + noise, false},
        {"ICO", Sample("small.ico"), true},
        {"ICO", std::string("\0\0\1\0\1\0\x20\x20", 8) + noise, false},
        {"TTF", Sample("small.ttf"), true},
        {"TTF", std::string("\0\1\0\0", 4) + noise, false},
        {"EVTX", Evtx(1), true},
        {"EVTX", std::string("ElfFile\0", 8) + noise, false},
        {"PST", Pst(true), true},
        {"PST", "!BDN" + noise, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ext) + " " + std::to_string(r.holds));
        EXPECT_EQ(HeaderHolds(r.ext, Bytes(r.head), 500000000), r.holds);
    }
}

}  // namespace
}  // namespace engine::carving
