/*
 * Checks the fixed header of a carved media candidate, rejecting bytes that cannot begin a file of
 * the type its extension names. MediaHeaderHolds picks one check by exact extension and returns
 * std::nullopt for extensions it does not list. The ASF, AIFF and AU checks also compare stated
 * sizes against maximumBytes, and every check passes a head too short for the fields it reads.
 */
#include <array>
#include <cstring>

#include "carving/formats/byte_readers.h"
#include "carving/formats/readers.h"

namespace engine::carving::formats {
namespace {

// Each check looks only at the bytes it is given; a field that is not among them is not held
// against the candidate.

bool IsoHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 8)) {
        return true;
    }
    std::size_t first = 0;
    if (r.fits(0, 12) && LeReader(head).hasText(4, "jP  ")) {
        first = 12;  // JPEG 2000: the signature box, then "ftyp"
        if (!r.fits(first, 8)) {
            return true;
        }
    }
    const std::uint32_t size = r.u32(first);
    if (std::memcmp(head.data() + first + 4, "ftyp", 4) != 0) {
        // QuickTime files that begin with their movie data or a "wide" box.
        return size == 0 || size == 1 || size >= 8;
    }
    if (size < 16 || size > 1024 || size % 4 != 0) {
        return false;  // major brand, version and whole compatible brands
    }
    if (!r.fits(first + size, 8)) {
        return true;
    }
    for (std::size_t i = first + size + 4; i < first + size + 8; ++i) {
        const std::uint8_t c = r.u8(i);
        if (c < 0x20 || c > 0x7E) {
            return false;  // the box after "ftyp" has a four-character type
        }
    }
    return true;
}

bool MatroskaHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 5)) {
        return true;
    }
    // The EBML header is small: a size of one or two bytes, then the Segment or a Void.
    const std::uint8_t lead = r.u8(4);
    std::size_t after = 0;
    // Byte 4, after the 4-byte EBML ID, leads the header's size: 1xxxxxxx is a one-byte size,
    // 01xxxxxx a two-byte one, and a longer size fails; e.g. 0xA3 gives 35, so the next element
    // starts at 5 + 35 = 40.
    if ((lead & 0x80) != 0) {
        after = 5 + (lead & 0x7Fu);
    } else if ((lead & 0x40) != 0 && r.fits(5, 1)) {
        after = 6 + ((lead & 0x3Fu) << 8 | r.u8(5));
    } else if ((lead & 0x40) != 0) {
        return true;
    } else {
        return false;
    }
    // A next element before byte 8 would overlap the header; one lying beyond head passes,
    // otherwise it must be a Segment or a Void.
    if (after < 8 || !r.fits(after, 4)) {
        return after >= 8;
    }
    return r.u32(after) == 0x18538067 || r.u8(after) == 0xEC;
}

bool OggHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 27)) {
        return true;
    }
    const std::uint8_t segments = r.u8(26);
    // A page needs at least one lacing value; its length is 27 header bytes, one byte per segment,
    // plus their sum, e.g. one segment of 30 gives 58.
    if (segments == 0 || !r.fits(27, segments)) {
        return segments != 0;
    }
    std::size_t page = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) {
        page += r.u8(27 + i);
    }
    if (!r.fits(0, page)) {
        return true;
    }
    // The page CRC: polynomial 0x04C11DB7, not reflected, over the page with its CRC zeroed.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page; ++i) {
        // Bytes 22 to 25 hold the stored CRC, so they count as zero here, and the stored value is
        // compared little-endian afterwards.
        const std::uint8_t b = (i >= 22 && i < 26) ? 0 : r.u8(i);
        crc ^= std::uint32_t{b} << 24;
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc == LeReader(head).u32(22);
}

bool FlacHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 26)) {
        return true;
    }
    // The stream info: block sizes of at least 16 samples, a sample rate, frame sizes in order.
    const std::uint16_t minBlock = r.u16(8);
    const std::uint16_t maxBlock = r.u16(10);
    const std::uint64_t minFrame = r.uint(12, 3);
    const std::uint64_t maxFrame = r.uint(15, 3);
    // The sample rate is the top 20 bits of the three bytes at 18; a frame size of 0 on either
    // side is let pass.
    const std::uint32_t rate = static_cast<std::uint32_t>(r.uint(18, 3) >> 4);
    return minBlock >= 16 && maxBlock >= minBlock && rate != 0 && rate <= 655350 &&
           (minFrame == 0 || maxFrame == 0 || minFrame <= maxFrame);
}

bool FlvHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 13)) {
        return true;
    }
    // Only flag bits 0 and 2 may be set, the header length must be 9 and the first previous-tag
    // size 0.
    return (r.u8(4) & 0xFA) == 0 && r.u32(5) == 9 && r.u32(9) == 0;
}

bool AsfHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const LeReader r(head);
    if (!r.has(0, 30)) {
        return true;
    }
    const std::uint64_t size = r.u64(16);
    const std::uint32_t objects = r.u32(24);
    // The header object's size sits at 16 and its object count at 24, followed by two reserved
    // bytes that must be 1 and 2.
    return size >= 30 && size <= maximum && objects > 0 && objects <= 1024 && r.u8(28) == 1 &&
           r.u8(29) == 2;
}

bool MpegPsHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 14)) {
        return true;
    }
    // Byte 3 ends the start code: 0xB3 is a sequence header, and anything else is checked as a
    // pack header.
    if (r.u8(3) == 0xB3) {
        // A video sequence header: a picture size, aspect ratio and frame rate codes, a marker.
        const std::uint32_t width = static_cast<std::uint32_t>(r.uint(4, 3) >> 12);
        const std::uint32_t height = static_cast<std::uint32_t>(r.uint(4, 3) & 0xFFF);
        const std::uint8_t aspect = r.u8(7) >> 4;
        const std::uint8_t rate = r.u8(7) & 0x0F;
        return width != 0 && height != 0 && aspect >= 1 && aspect <= 14 && rate >= 1 && rate <= 8 &&
               (r.u8(10) & 0x20) != 0;
    }
    // A pack header with its marker bits, MPEG-2 or MPEG-1.
    if ((r.u8(4) & 0xC0) == 0x40) {
        // Top bits 01 in byte 4 mark an MPEG-2 pack, checked by its marker bits; any other pack
        // needs 0010 in the top nibble and MPEG-1's marker bits.
        return (r.u8(4) & 0x04) && (r.u8(6) & 0x04) && (r.u8(8) & 0x04) && (r.u8(9) & 0x01) &&
               (r.u8(12) & 0x03) == 0x03;
    }
    return (r.u8(4) & 0xF1) == 0x21 && (r.u8(6) & 0x01) && (r.u8(8) & 0x01) && (r.u8(9) & 0x80) &&
           (r.u8(11) & 0x01);
}

bool TsHolds(std::span<const std::byte> head, std::size_t packet, std::size_t syncAt) {
    const BeReader r(head);
    // Checks the packet at syncAt and the one after, as far as head reaches: each needs the 0x47
    // sync byte and nonzero adaptation field control bits; e.g. 192-byte M2TS packets put sync
    // bytes at 4 and 196.
    for (std::size_t at = syncAt; at < syncAt + 2 * packet && r.fits(at, 4); at += packet) {
        if (r.u8(at) != 0x47 || (r.u8(at + 3) & 0x30) == 0) {
            return false;
        }
    }
    return true;
}

bool AiffHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const BeReader r(head);
    if (!r.fits(0, 12)) {
        return true;
    }
    const LeReader t(head);
    // The FORM size at 4 excludes its own 8 bytes, hence the + 8 before comparing with maximum.
    return r.u32(4) >= 4 && r.u32(4) + std::uint64_t{8} <= maximum &&
           (t.hasText(8, "AIFF") || t.hasText(8, "AIFC"));
}

bool AuHolds(std::span<const std::byte> head, std::uint64_t maximum) {
    const BeReader r(head);
    if (!r.fits(0, 24)) {
        return true;
    }
    const std::uint32_t header = r.u32(4);
    const std::uint32_t data = r.u32(8);
    const std::uint32_t encoding = r.u32(12);
    // A data size of 0xFFFFFFFF is let pass as unknown; otherwise header plus data must fit within
    // maximum.
    return header >= 24 && header <= 65536 && encoding >= 1 && encoding <= 27 && r.u32(16) != 0 &&
           r.u32(20) >= 1 && r.u32(20) <= 255 &&
           (data == 0xFFFFFFFF || header + std::uint64_t{data} <= maximum);
}

bool MidiHolds(std::span<const std::byte> head) {
    const BeReader r(head);
    if (!r.fits(0, 14)) {
        return true;
    }
    const std::uint16_t format = r.u16(8);
    const std::uint16_t tracks = r.u16(10);
    // The header chunk length must be 6, the format 0 to 2, and format 0 must have exactly one
    // track.
    return r.u32(4) == 6 && format <= 2 && tracks >= 1 && (format != 0 || tracks == 1);
}

}  // namespace

std::optional<bool> MediaHeaderHolds(std::string_view extension, std::span<const std::byte> head,
                                     std::uint64_t maximumBytes) {
    static constexpr std::array<std::string_view, 9> kIso{"MP4", "MOV", "3GP",  "3G2", "M4A",
                                                          "M4V", "F4V", "HEIC", "JP2"};
    // Extensions are compared exactly, so a lower-case one gets std::nullopt.
    for (const auto iso : kIso) {
        if (extension == iso) {
            return IsoHolds(head);
        }
    }
    if (extension == "MKV" || extension == "WEBM") {
        return MatroskaHolds(head);
    }
    if (extension == "OGG" || extension == "OGV") {
        return OggHolds(head);
    }
    if (extension == "FLAC") {
        return FlacHolds(head);
    }
    if (extension == "FLV") {
        return FlvHolds(head);
    }
    if (extension == "ASF" || extension == "WMV") {
        return AsfHolds(head, maximumBytes);
    }
    if (extension == "MPG" || extension == "VOB") {
        return MpegPsHolds(head);
    }
    if (extension == "TS") {
        return TsHolds(head, 188, 0);
    }
    if (extension == "M2TS") {
        return TsHolds(head, 192, 4);
    }
    if (extension == "AIF" || extension == "AIFF") {
        return AiffHolds(head, maximumBytes);
    }
    if (extension == "AU") {
        return AuHolds(head, maximumBytes);
    }
    if (extension == "MID" || extension == "MIDI") {
        return MidiHolds(head);
    }
    return std::nullopt;
}

}  // namespace engine::carving::formats
