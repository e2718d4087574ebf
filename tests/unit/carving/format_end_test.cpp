/*
 * Checks that the JPEG, PNG, GIF, BMP, WAV, ZIP and PDF end finders stop at the file's own end.
 * Each hand-built file holds a trap that a plain byte search would fall into: a thumbnail's end
 * marker, "IEND" inside chunk data, trailer bytes in a GIF comment, an inner ZIP end record, or an
 * earlier "%%EOF". Damaged headers must yield no end.
 */
#include "carving/format_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine::carving {
namespace {

std::vector<std::byte> Bytes(const std::string& text) {
    std::vector<std::byte> out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = static_cast<std::byte>(text[i]);
    }
    return out;
}

// Four bytes, lowest first: 70 gives 46 00 00 00.
std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string Le16(std::uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// A JPEG whose APP1 segment holds a thumbnail with its own end marker, and whose scan holds
// stuffed 0xFF bytes and a restart marker.
std::string Jpeg() {
    const std::string thumb = std::string("\xFF\xD8\xFF\xDB", 4) + "abc" + "\xFF\xD9";
    std::string app1 = "Exif" + std::string(2, '\0') + thumb;
    std::string out = "\xFF\xD8";
    // The big-endian length counts its own two bytes: 15 + 2 = 17, kept in a single byte.
    out += "\xFF\xE1" + std::string{0, static_cast<char>(app1.size() + 2)} + app1;
    out += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // FF 00 is a stuffed zero, FF D0 a restart marker and FF FF fill before the real FF D9.
    out += std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\xD9", 10);
    return out;
}

std::string PngChunk(const std::string& type, const std::string& data) {
    // The CRC is a placeholder, yet the table still expects the end to be found.
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + "CRC!";
}

std::string Png() {
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", std::string(13, 'h')) +
           PngChunk("IDAT", "IEND inside data") + PngChunk("IEND", "");
}

std::string Gif() {
    // Packed byte 0x80 sets a global colour table with size field 0, which gives 2 entries of 3
    // bytes.
    std::string out = "GIF89a" + Le16(1) + Le16(1) + std::string("\x80\x00\x00", 3);
    out += std::string(6, 'c');                 // two-colour global table
    out += std::string("!\xFE\x03;;;\x00", 7);  // comment holding trailer bytes
    // Packed byte 0x81 adds a local table of 4 entries, 12 bytes.
    out += "," + std::string(8, '\0') + std::string("\x81", 1) + std::string(12, 'l');
    out += std::string("\x02\x02\x4C\x01\x00", 5);  // LZW size, one sub-block, end
    return out + ";";
}

std::string Zip() {
    // A stored inner archive's end record comes first; its directory offset is relative to the
    // inner archive, so only the outer record ends the file.
    const std::string innerEnd = "PK\x05\x06" + std::string(8, '\0') + Le32(0) + Le32(0) + Le16(0);
    const std::string local = "PK\x03\x04" + std::string(26, '\0') + innerEnd;
    const std::string directory = "PK\x01\x02" + std::string(42, '\0');
    // The directory starts at 52 and is 46 bytes long, so it reaches the outer record at 98.
    const auto dirAt = static_cast<std::uint32_t>(local.size());
    return local + directory + "PK\x05\x06" + std::string(8, '\0') +
           Le32(static_cast<std::uint32_t>(directory.size())) + Le32(dirAt) + Le16(3) + "cmt";
}

std::string Pdf() {
    return "%PDF-1.4\n1 0 obj\n%%EOF\nmore\n%%%EOF\r\n";
}

// Adds 3000 'x' bytes and an unfinished end-record signature. Feeds pieces until one yields an
// end, then calls atEnd with a length that leaves out those three bytes. No end comes back as 0.
std::uint64_t EndOf(const std::string& ext, const std::string& file, std::size_t piece) {
    auto end = MakeFormatEnd(ext);
    const std::string data = file + std::string(3000, 'x') + "PK\x05";
    const auto bytes = Bytes(data);
    std::optional<std::uint64_t> found;
    for (std::size_t at = 0; at < bytes.size() && !found; at += piece) {
        found = end->feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    if (!found) {
        found = end->atEnd(file.size() + 3000);
    }
    return found.value_or(0);
}

// BMP and WAV end at their stated sizes: 70, and RIFF's 36 plus its 8 header bytes, 44, with 8
// more bytes of 'w' after it.
TEST(FormatEnd, FindsTheEndWhateverPiecesTheDataComesIn) {
    const struct {
        const char* ext;
        std::string file;
        std::uint64_t end;
    } rows[] = {
        {"JPG", Jpeg(), Jpeg().size()},
        {"PNG", Png(), Png().size()},
        {"GIF", Gif(), Gif().size()},
        {"BMP", "BM" + Le32(70) + std::string(64, 'b'), 70},
        {"WAV", "RIFF" + Le32(36) + "WAVE" + std::string(40, 'w'), 44},
        {"ZIP", Zip(), Zip().size()},
        {"PDF", Pdf(), Pdf().size()},
    };
    for (const auto& r : rows) {
        // Pieces of 1 split every field across calls, while 65536 hands over all the data at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
            SCOPED_TRACE(std::string(r.ext) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(EndOf(r.ext, r.file, piece), r.end);
        }
    }
}

// Each header states something impossible: a 2^31-byte PNG chunk, a GIF block starting with '?', a
// 3-byte BMP, or a JPEG segment length of 1.
TEST(FormatEnd, DamagedStructureKeepsTheFileWhole) {
    const struct {
        const char* ext;
        std::string file;
    } rows[] = {
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8) + Be32(0x80000000u) + "IDAT"},
        {"GIF", "GIF89a" + Le16(1) + Le16(1) + std::string(3, '\0') + "?"},
        {"BMP", "BM" + Le32(3)},
        {"JPG", "\xFF\xD8\xFF\xE0" + std::string(1, '\0') + std::string(1, '\1')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ext);
        auto end = MakeFormatEnd(r.ext);
        const auto bytes = Bytes(r.file + std::string(100, 'z'));
        EXPECT_FALSE(end->feed(bytes));
        EXPECT_FALSE(end->atEnd(bytes.size()));
    }
    // An extension with no finder gets nullptr.
    EXPECT_EQ(MakeFormatEnd("TXT"), nullptr);
}

}  // namespace
}  // namespace engine::carving
