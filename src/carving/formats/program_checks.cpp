#include <string_view>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Each check looks only at the bytes it is given; a field not among them is not held against
// the candidate.

bool Digits(const LeReader& r, std::size_t at, std::size_t count) {
    for (std::size_t i = at; i < at + count; ++i) {
        if (r.u8(i) < '0' || r.u8(i) > '9') {
            return false;
        }
    }
    return true;
}

bool RafHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    const BeReader b(head);
    if (!r.has(0, 0x5C)) {
        return true;
    }
    return Digits(r, 16, 4) && b.u32(0x54) >= 0x6C && b.u32(0x58) != 0;
}

bool MrwHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const BeReader r(head);
    if (!r.fits(0, 12)) {
        return true;
    }
    // The first block inside MRM: a zero, then three capital letters.
    bool letters = true;
    for (std::size_t i = 9; i < 12; ++i) {
        letters = letters && r.u8(i) >= 'A' && r.u8(i) <= 'Z';
    }
    return r.u32(4) >= 28 && r.u32(4) < maximum && r.u8(8) == 0 && letters;
}

bool XcfHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    const BeReader b(head);
    if (!r.has(0, 26)) {
        return true;
    }
    // "file" or "v" and three digits, then width, height and the base type (RGB, grey,
    // indexed).
    const bool version = r.hasText(9, std::string_view("file\0", 5)) ||
                         (r.u8(9) == 'v' && Digits(r, 10, 3) && r.u8(13) == 0);
    return version && b.u32(14) != 0 && b.u32(18) != 0 && b.u32(22) <= 2;
}

bool ChmHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 12)) {
        return true;
    }
    return (r.u32(4) == 2 && r.u32(8) == 0x58) || (r.u32(4) == 3 && r.u32(8) == 0x60);
}

bool DexHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 44)) {
        return true;
    }
    return Digits(r, 4, 3) && r.u8(7) == 0 && r.u32(32) >= 0x70 && r.u32(36) == 0x70 &&
           r.u32(40) == 0x1234'5678;
}

bool ClassHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    // Fat Mach-O binaries share the magic: their architecture count reads as a tiny major.
    return !r.fits(0, 10) || (r.u16(6) >= 45 && r.u16(6) <= 80 && r.u16(8) != 0);
}

bool SwfHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 10)) {
        return true;
    }
    if (r.u8(0) == 'C') {
        // The zlib stream's header: deflate, and the check bits.
        const unsigned cmf = r.u8(8);
        const unsigned flg = r.u8(9);
        if ((cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0) {
            return false;
        }
    }
    return r.u8(3) != 0 && r.u8(3) <= 64 && r.u32(4) > 8;
}

bool RmHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 10)) {
        return true;
    }
    return r.u32(4) >= 10 && r.u32(4) <= 64 && r.u16(8) <= 1;
}

bool MxfHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 21)) {
        return true;
    }
    // Partition status 1 to 4, a BER length, major version 1.
    const std::uint8_t first = r.u8(16);
    const std::size_t lengthBytes = first < 0x80 ? 1 : 1 + (first & 0x0F);
    return r.u8(14) >= 1 && r.u8(14) <= 4 && first != 0x80 && first <= 0x88 &&
           (!r.fits(16 + lengthBytes, 2) || r.u16(16 + lengthBytes) == 1);
}

bool DvHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 84)) {
        return true;
    }
    // Header block: the reserved bits after the system flag are ones; a subcode block next.
    return (r.u8(3) & 0x7F) == 0x3F && (r.u8(80) & 0xE0) == 0x20 && r.u8(81) == 0x07;
}

bool PcxHolds(std::span<const std::byte> head) {
    const LeReader r(head);
    if (!r.has(0, 68)) {
        return true;
    }
    const std::uint64_t width = std::uint64_t{r.u16(8)} - r.u16(4) + 1;
    return r.u16(8) >= r.u16(4) && r.u16(10) >= r.u16(6) && r.u8(64) == 0 && r.u8(65) >= 1 &&
           r.u8(65) <= 4 && std::uint64_t{r.u16(66)} * 8 >= width * r.u8(3);
}

}  // namespace

std::optional<bool> ProgramHeaderHolds(std::string_view extension, std::span<const std::byte> head,
                                       std::uint64_t maximumBytes) {
    if (extension == "RAF") {
        return RafHolds(head);
    }
    if (extension == "MRW") {
        return MrwHolds(head, maximumBytes);
    }
    if (extension == "XCF") {
        return XcfHolds(head);
    }
    if (extension == "CHM") {
        return ChmHolds(head);
    }
    if (extension == "DEX") {
        return DexHolds(head);
    }
    if (extension == "CLASS") {
        return ClassHolds(head);
    }
    if (extension == "SWF") {
        return SwfHolds(head);
    }
    if (extension == "RM") {
        return RmHolds(head);
    }
    if (extension == "MXF") {
        return MxfHolds(head);
    }
    if (extension == "DV") {
        return DvHolds(head);
    }
    if (extension == "PCX") {
        return PcxHolds(head);
    }
    return std::nullopt;
}

}  // namespace engine::carving::formats
