/*
 * Screens a candidate file's leading bytes against the header rules of its format and answers
 * whether the header still holds. HeaderHolds picks a check by upper-case extension and passes the
 * size limit to those checks that compare stated sizes with it; extensions it does not name go to
 * the media and then the program checks, whose empty result means no opinion, and an extension no
 * check knows passes. Each check returns true when the bytes it needs are not all in head, so a
 * short head never rejects; only a readable field that is wrong returns false.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "carving/format_end.h"
#include "carving/formats/archive_headers.h"
#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving {
namespace {

using formats::BeReader;
using formats::LeReader;

// Each check looks only at the bytes it is given; a field that is not among them is not held
// against the candidate.

bool BmpHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const LeReader r(head);
    // Thirty bytes reach the bit count for every accepted DIB size, the farthest field read.
    if (!r.has(0, 30)) {
        return true;
    }
    const std::uint64_t size = r.u32(2);
    const std::uint32_t dataAt = r.u32(10);
    const std::uint32_t dib = r.u32(14);
    static constexpr std::array<std::uint32_t, 7> kDibSizes{12, 40, 52, 56, 64, 108, 124};
    if (std::find(kDibSizes.begin(), kDibSizes.end(), dib) == kDibSizes.end()) {
        return false;
    }
    // The 12-byte core header stores width and height in 16 bits each, which puts planes at 22
    // rather than 26.
    const std::size_t planesAt = dib == 12 ? 22 : 26;
    const std::uint16_t bits = r.u16(planesAt + 2);
    const bool bitsOk = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
                        bits == 32 || (dib > 12 && bits == 0);
    // The stated size must fit the headers and the limit, the pixel data must start after the DIB
    // header and inside the file, and the reserved word at 6 must be zero: a 40-byte DIB needs
    // size and data offset of at least 54.
    return size >= 14 + dib && size <= maximum && dataAt >= 14 + dib && dataAt < size &&
           r.u16(planesAt) == 1 && bitsOk && r.u32(6) == 0;
}

bool PngHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    // The reads stop at byte 32, the end of the IHDR CRC.
    if (!r.fits(8, 25)) {
        return true;
    }
    // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and must equal
    // the big-endian value stored right after them at 29; width and height must also be non-zero.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(head.data() + 12), 17);
    return r.u32(8) == 13 && LeReader(head).hasText(12, "IHDR") && r.u32(16) != 0 &&
           r.u32(20) != 0 && r.u32(29) == crc;
}

bool JpegHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 6)) {
        return true;
    }
    // After the start-of-image marker the next marker code must be at least 0xC0 and not another
    // start, end or fill byte, and its segment length counts at least its own two bytes.
    const std::uint8_t code = r.u8(3);
    return r.u16(0) == 0xFFD8 && r.u8(2) == 0xFF && code >= 0xC0 && code != 0xD8 && code != 0xD9 &&
           code != 0xFF && r.u16(4) >= 2;
}

bool GifHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 13)) {
        return true;
    }
    // Besides the signature, the logical screen width and height must be non-zero.
    return (r.hasText(0, "GIF87a") || r.hasText(0, "GIF89a")) && r.u16(6) != 0 && r.u16(8) != 0;
}

bool ZipHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 30)) {
        return true;
    }
    const std::uint16_t method = r.u16(8);
    const std::uint16_t nameLength = r.u16(26);
    // Version needed 6.3 is the latest the format knows; methods stop at 99 (AES).
    return r.hasText(0, "PK\x03\x04") && r.u16(4) <= 63 && method <= 99 && nameLength > 0;
}

bool PdfHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 8)) {
        return true;
    }
    // The version must read digit, dot, digit, as in %PDF-1.7.
    const auto digit = [&](std::size_t at) { return r.u8(at) >= '0' && r.u8(at) <= '9'; };
    return r.hasText(0, "%PDF-") && digit(5) && r.u8(6) == '.' && digit(7);
}

bool RiffHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const LeReader r(head);
    if (!r.has(0, 12)) {
        return true;
    }
    for (std::size_t i = 8; i < 12; ++i) {
        const std::uint8_t c = r.u8(i);
        if (c < 0x20 || c > 0x7E) {
            return false;  // the form type is four printable characters
        }
    }
    // The RIFF size counts from byte 8, so the file holds size + 8 bytes; the 64-bit sum keeps a
    // size near 4 GiB from wrapping, and the size must cover at least the form type.
    return r.u32(4) >= 4 && r.u32(4) + std::uint64_t{8} <= maximum;
}

bool SqliteHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 24)) {
        return true;
    }
    // A stored page size of 1 stands for 65536, too large for the 16-bit field; any other must be
    // a power of two of at least 512, as 4096 & 4095 is 0.
    const std::uint32_t pageSize = r.u16(16) == 1 ? 65536 : r.u16(16);
    return pageSize >= 512 && (pageSize & (pageSize - 1)) == 0 && r.u8(21) == 64 &&
           r.u8(22) == 32 && r.u8(23) == 32;
}

bool Mp3Holds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 10)) {
        return true;
    }
    if (!r.hasText(0, "ID3")) {
        return true;  // frames from the first byte: the end reader judges them
    }
    const std::uint8_t major = r.u8(3);
    // Each of the four ID3 size bytes must keep its top bit clear, the major version must be 2 to
    // 4 and the revision byte must not be 0xFF.
    bool syncSafe = true;
    for (std::size_t i = 6; i < 10; ++i) {
        syncSafe = syncSafe && (r.u8(i) & 0x80) == 0;
    }
    return major >= 2 && major <= 4 && r.u8(4) != 0xFF && syncSafe;
}

// Archives, compressed files, documents and executables.

bool XzHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 12)) {
        return true;
    }
    // The first stream flag byte must be zero and the check type at most 15, and the CRC-32 of
    // those two bytes must equal the value at 8.
    return r.u8(6) == 0 && r.u8(7) <= 0x0F &&
           r.u32(8) == crc32(0, reinterpret_cast<const Bytef*>(head.data() + 6), 2);
}

bool ZstHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    return !r.has(4, 1) || (r.u8(4) & 0x08) == 0;  // the frame header's reserved bit
}

bool SevenZipHolds(std::span<const std::byte> head) {
    // A head shorter than the start header passes; otherwise the archive_headers parser must find
    // where the next header ends.
    return head.size() < formats::kSevenZipStartHeader ||
           formats::SevenZipNextHeaderEnd(head).has_value();
}

bool TarHolds(std::span<const std::byte> head) {
    // One full tar block must parse as a header with a data size.
    return head.size() < formats::kTarBlock || formats::TarHeaderDataBytes(head).has_value();
}

bool RarHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (r.hasText(0, std::string_view("Rar!\x1A\x07\x01\x00", 8))) {
        // The main archive header follows with its CRC.
        std::size_t used = 0;
        // The header size is a variable-length integer after the 4-byte CRC at 8; if it or the
        // header it counts is not all in head, the candidate passes.
        const auto size = r.has(12, 3) ? formats::ReadVint(head.subspan(12, 3), used)
                                       : std::optional<std::uint64_t>{};
        if (!size || !r.has(12 + used, static_cast<std::size_t>(*size))) {
            return true;
        }
        const auto block = formats::Rar5BlockBytes(head.subspan(8));
        // A first block that parses but already marks the end of the archive is rejected.
        return block.has_value() && !block->endOfArchive;
    }
    // RAR 4: the archive header (type 0x73) right after the marker block.
    return !r.has(7, 7) || (r.u8(9) == 0x73 && r.u16(12) >= 7);
}

bool CabHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const LeReader r(head);
    if (!r.has(0, 36)) {
        return true;
    }
    // The reserved words at 4 and 12 must be zero, the cabinet size at 8 between 36 and the limit,
    // the version bytes 3 and 1, and the folder count non-zero.
    return r.u32(4) == 0 && r.u32(8) >= 36 && r.u32(8) <= maximum && r.u32(12) == 0 &&
           r.u8(24) == 3 && r.u8(25) == 1 && r.u16(26) != 0;
}

bool Ole2Holds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 76)) {
        return true;
    }
    const std::uint16_t major = r.u16(26);
    const std::uint16_t shift = r.u16(30);
    // Byte order must read 0xFFFE; version 3 pairs with 512-byte sectors (shift 9) and version 4
    // with 4096 (shift 12), the mini sector shift must be 6 and the FAT sector count non-zero.
    return r.u16(28) == 0xFFFE && ((major == 3 && shift == 9) || (major == 4 && shift == 12)) &&
           r.u16(32) == 6 && r.u32(44) != 0;
}

bool PeHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 64)) {
        return true;
    }
    const std::uint32_t peAt = r.u32(60);
    // The offset at 60 must lie after the 64-byte DOS header and within 64 KiB; the signature
    // there is checked only when head reaches it.
    if (peAt < 64 || peAt > (1u << 16)) {
        return false;
    }
    return !r.has(peAt, 4) || r.hasText(peAt, std::string_view("PE\0\0", 4));
}

bool ElfHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 8)) {
        return true;
    }
    // Class and data encoding must each be 1 or 2, and the version 1.
    return r.u8(4) >= 1 && r.u8(4) <= 2 && r.u8(5) >= 1 && r.u8(5) <= 2 && r.u8(6) == 1;
}

bool PsdHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 26)) {
        return true;
    }
    const std::uint16_t depth = r.u16(22);
    // Channels 1 to 56, non-zero height and width, depth 1, 8, 16 or 32, and a colour mode of at
    // most 9.
    return r.u16(12) >= 1 && r.u16(12) <= 56 && r.u32(14) != 0 && r.u32(18) != 0 &&
           (depth == 1 || depth == 8 || depth == 16 || depth == 32) && r.u16(24) <= 9;
}

bool IcoHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const LeReader r(head);
    // Twenty-two bytes cover the 6-byte header and one 16-byte entry, so the image offset at 18
    // must be at least 22.
    if (!r.has(0, 22)) {
        return true;
    }
    // One 32 x 32 entry: no palette count above 255, reserved zero, the image after the entry.
    return r.u8(9) == 0 && r.u16(10) <= 1 && r.u32(14) != 0 && r.u32(14) <= maximum &&
           r.u32(18) >= 22;
}

bool FontHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 12)) {
        return true;
    }
    // searchRange is 16 x the largest power of two not above the table count.
    const std::uint16_t tables = r.u16(4);
    // With 11 tables the loop stops at power 8, so searchRange must read 128.
    std::uint32_t power = 1;
    while (power * 2 <= tables) {
        power *= 2;
    }
    return tables != 0 && tables <= 256 && r.u16(6) == power * 16;
}

bool EvtxHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 44)) {
        return true;
    }
    // The same three fields EvtxEnd requires; head may hold only part of the header.
    return r.u32(32) == 128 && r.u16(38) == 3 && r.u16(40) == 4096;
}

bool PstHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    return !r.has(0, 12) || r.u16(8) == 0x4D53;  // "SM"
}

}  // namespace

// Comparisons are exact, so the extension must already be upper case; the groups follow the
// factory table's rows.
bool HeaderHolds(std::string_view extension, std::span<const std::byte> head,
                 std::uint64_t maximumBytes) {
    if (extension == "BMP") {
        return BmpHolds(head, maximumBytes);
    }
    if (extension == "PNG") {
        return PngHolds(head);
    }
    if (extension == "JPG" || extension == "JPEG" || extension == "JPE" || extension == "JFIF") {
        return JpegHolds(head);
    }
    if (extension == "GIF") {
        return GifHolds(head);
    }
    if (extension == "ZIP" || extension == "DOCX" || extension == "XLSX" || extension == "PPTX" ||
        extension == "ODT" || extension == "ODS" || extension == "ODP" || extension == "JAR" ||
        extension == "APK" || extension == "EPUB") {
        return ZipHolds(head);
    }
    if (extension == "PDF") {
        return PdfHolds(head);
    }
    if (extension == "WAV" || extension == "AVI" || extension == "WEBP" || extension == "RIFF") {
        return RiffHolds(head, maximumBytes);
    }
    if (extension == "SQLITE") {
        return SqliteHolds(head);
    }
    if (extension == "MP3") {
        return Mp3Holds(head);
    }
    if (extension == "XZ") {
        return XzHolds(head);
    }
    if (extension == "ZST") {
        return ZstHolds(head);
    }
    if (extension == "7Z") {
        return SevenZipHolds(head);
    }
    if (extension == "TAR") {
        return TarHolds(head);
    }
    if (extension == "RAR") {
        return RarHolds(head);
    }
    if (extension == "CAB") {
        return CabHolds(head, maximumBytes);
    }
    if (extension == "DOC" || extension == "XLS" || extension == "PPT" || extension == "MSG") {
        return Ole2Holds(head);
    }
    if (extension == "EXE" || extension == "DLL") {
        return PeHolds(head);
    }
    if (extension == "ELF") {
        return ElfHolds(head);
    }
    if (extension == "PSD") {
        return PsdHolds(head);
    }
    if (extension == "ICO") {
        return IcoHolds(head, maximumBytes);
    }
    if (extension == "TTF" || extension == "OTF") {
        return FontHolds(head);
    }
    if (extension == "EVTX") {
        return EvtxHolds(head);
    }
    if (extension == "PST") {
        return PstHolds(head);
    }
    // The media checks answer only for extensions they know; an empty optional falls through to
    // the program checks.
    if (const auto media = formats::MediaHeaderHolds(extension, head, maximumBytes)) {
        return *media;
    }
    if (const auto other = formats::ProgramHeaderHolds(extension, head, maximumBytes)) {
        return *other;
    }
    // An extension no check knows is never held against the candidate.
    return true;
}

}  // namespace engine::carving
