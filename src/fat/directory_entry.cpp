/*
 * Decodes FAT 32-byte directory entries and turns them into the names a listing shows.
 * ParseDirEntry reads the fields little-endian. ShortNameBytes and Cp437ToUtf8 render the 8.3
 * name. ReadLongName walks backward from a short entry over the long-name pieces stored before it,
 * and accepts them only when they carry the short name's checksum; for a deleted entry, the
 * checksum must be one that some overwritten first byte can give. DisplayName prefers the long
 * name and falls back to the short one, and FolderStartCluster recognizes a folder's first sector
 * by its "." and ".." entries.
 */
#include "fat/directory_entry.h"

#include <algorithm>

#include "base/le_reader.h"
#include "base/utf16_text.h"

namespace engine::fat {
namespace {

// Offsets in a directory entry.
constexpr std::size_t kAttributes = 11;
constexpr std::size_t kAccessDate = 18;
constexpr std::size_t kClusterHigh = 20;
constexpr std::size_t kTime = 22;
constexpr std::size_t kDate = 24;
constexpr std::size_t kClusterLow = 26;
constexpr std::size_t kSize = 28;
// Offsets in a long-name entry.
constexpr std::size_t kOrdinal = 0;
constexpr std::size_t kChecksum = 13;
// Byte offsets of the 13 UTF-16 units each long-name piece carries; the gaps at 11–13 and 26–27
// hold the attribute, checksum and other fields.
constexpr std::size_t kPieceUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// Set in the ordinal of the piece that holds the name's end; the low five bits (ordinal & 0x1F)
// give the piece's position counted from 1.
constexpr std::uint8_t kLastPiece = 0x40;
// Caps the UTF-16 units collected, so a run of pieces never yields more than 256.
constexpr std::size_t kMaxLongName = 256;

// The checksum long-name pieces carry of their short entry's 11 name bytes.
std::uint8_t ShortNameChecksum(const std::array<std::uint8_t, 11>& name) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : name) {
        // Rotates the sum right by one bit, then adds the byte: sum 1 with byte 0 gives 128; sum
        // 128 with byte 65 gives 64 + 65 = 129.
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    }
    return sum;
}

// Whether some first byte the deletion overwrote gives `checksum`: each first byte gives one
// checksum, so the byte found must also be one a name can begin with.
bool DeletedNameMatches(std::array<std::uint8_t, 11> name, std::uint8_t checksum) {
    // Candidates run from 0x21 to 0xFF, and the first byte whose checksum matches decides the
    // result; no later byte is tried.
    for (unsigned first = 0x21; first < 0x100; ++first) {
        name[0] = static_cast<std::uint8_t>(first);
        if (ShortNameChecksum(name) == checksum) {
            const char c = static_cast<char>(first);
            return first != kDeletedMark && IsValidShortName(std::string_view(&c, 1));
        }
    }
    return false;
}

// Code page 437 from 0x80 on.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Matches only "." padded with ten spaces; a name that merely starts with "." is not a dot entry.
bool FatDirEntry::isDot() const {
    static constexpr std::array<std::uint8_t, 11> kDot = {'.', ' ', ' ', ' ', ' ', ' ',
                                                          ' ', ' ', ' ', ' ', ' '};
    return name == kDot;
}

bool FatDirEntry::isDotDot() const {
    static constexpr std::array<std::uint8_t, 11> kDotDot = {'.', '.', ' ', ' ', ' ', ' ',
                                                             ' ', ' ', ' ', ' ', ' '};
    return name == kDotDot;
}

std::optional<FatDirEntry> ParseDirEntry(std::span<const std::byte> bytes, bool fat32) {
    if (bytes.size() < kDirEntrySize) {
        return std::nullopt;
    }
    // Offsets are taken relative to the first 32 bytes only; anything after them is ignored.
    base::LeReader r(bytes.first(kDirEntrySize));
    FatDirEntry e;
    for (std::size_t i = 0; i < e.name.size(); ++i) {
        e.name[i] = r.u8(i);
    }
    e.attributes = r.u8(kAttributes);
    e.time = r.u16(kTime);
    e.date = r.u16(kDate);
    e.accessDate = r.u16(kAccessDate);
    e.firstCluster = r.u16(kClusterLow);
    if (fat32) {
        // For example, high word 0x0001 and low word 0x0002 give cluster 0x00010002; on FAT16 the
        // high word is never read.
        e.firstCluster |= std::uint32_t{r.u16(kClusterHigh)} << 16;
    }
    e.size = r.u32(kSize);
    return e;
}

std::optional<std::uint32_t> FolderStartCluster(std::span<const std::byte> sector, bool fat32) {
    // Only "." and a space, and ".." and a space are compared: the rest of the names may hold
    // anything on a damaged folder, and the cluster check of the caller decides.
    if (sector.size() < 2 * kDirEntrySize || sector[0] != std::byte{'.'} ||
        sector[1] != std::byte{' '} || sector[32] != std::byte{'.'} ||
        sector[33] != std::byte{'.'} || sector[34] != std::byte{' '}) {
        return std::nullopt;
    }
    // The size check above guarantees at least 64 bytes, so ParseDirEntry yields a value here; the
    // caller compares the returned cluster with the cluster it read.
    return ParseDirEntry(sector, fat32)->firstCluster;
}

std::string ShortNameBytes(const FatDirEntry& entry) {
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (entry.name[i] != ' ') {
            out += static_cast<char>(entry.name[i]);
        }
    }
    // "?EADME  TXT" with first byte 0xE5 gives "_EADME.TXT"; "README  TXT" gives "README.TXT".
    if (!out.empty() && entry.deleted()) {
        out[0] = '_';
    } else if (!out.empty() && entry.name[0] == 0x05) {
        out[0] = static_cast<char>(kDeletedMark);  // 0xE5 as a real first letter
    }
    std::string extension;
    for (std::size_t i = 8; i < 11; ++i) {
        if (entry.name[i] != ' ') {
            extension += static_cast<char>(entry.name[i]);
        }
    }
    // A blank extension adds no dot: "FOO" followed by eight spaces gives "FOO".
    if (!extension.empty()) {
        out += '.';
        out += extension;
    }
    return out;
}

bool IsValidShortName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 1 && b <= 31) ||
               std::string_view("\"\\/?*<>|:").find(c) != std::string_view::npos;
    });
}

std::string Cp437ToUtf8(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes below 0x80 keep their value; byte 0x82, for example, reads kCp437High[2].
        units += b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80];
    }
    return base::Utf16ToUtf8(units);
}

std::string ReadLongName(std::span<const std::byte> entries, std::size_t index, bool fat32) {
    // Entry 0 has nothing before it, and an index past the last whole 32-byte entry finds no short
    // entry.
    if (index == 0 || index >= entries.size() / kDirEntrySize) {
        return {};
    }
    const auto shortEntry = ParseDirEntry(entries.subspan(index * kDirEntrySize), fat32);
    if (!shortEntry) {
        return {};
    }
    const bool deleted = shortEntry->deleted();
    const std::uint8_t checksum = ShortNameChecksum(shortEntry->name);
    std::u16string name;
    bool complete = false;
    std::uint8_t expected = 1;
    std::uint8_t setSum = 0;
    // Walks i from index-1 down to 0, so the piece nearest the short entry must carry ordinal 1,
    // the next one 2, and so on.
    for (std::size_t i = index; i-- > 0 && !complete;) {
        const auto piece = entries.subspan(i * kDirEntrySize, kDirEntrySize);
        base::LeReader r(piece);
        // The run of pieces ends at the first entry that is not a long-name entry.
        if (r.u8(kAttributes) != kAttrLongName) {
            break;
        }
        const std::uint8_t ordinal = r.u8(kOrdinal);
        const std::uint8_t pieceSum = r.u8(kChecksum);
        if (deleted) {
            // Deletion overwrote the ordinals and the short name's first byte: the pieces must
            // be deleted too and agree on one checksum that the short name can give.
            if (i + 1 == index) {
                // The piece next to the short entry fixes the checksum that every farther deleted
                // piece must share.
                setSum = pieceSum;
                if (!DeletedNameMatches(shortEntry->name, setSum)) {
                    break;
                }
            }
            if (ordinal != kDeletedMark || pieceSum != setSum) {
                break;
            }
        } else if ((ordinal & 0x1F) != expected || ordinal == kDeletedMark ||
                   pieceSum != checksum) {
            break;
        }
        for (const std::size_t offset : kPieceUnits) {
            const auto unit = static_cast<char16_t>(r.u16(offset));
            // A zero unit ends the name, and so does reaching kMaxLongName units; either one stops
            // the outer loop too.
            if (unit == 0 || name.size() == kMaxLongName) {
                complete = true;
                break;
            }
            name += unit;
        }
        // A live 20-unit name reads 13 units from ordinal 1, then 7 units and a zero from ordinal
        // 0x42. Deleted pieces have lost this mark, so they end only at a zero unit, the cap, or
        // the first piece that breaks the run.
        if (!deleted && (ordinal & kLastPiece) != 0) {
            complete = true;
        }
        ++expected;
    }
    // A live name whose last piece never came is a fragment: the short name is safer.
    if (name.empty() || (!deleted && !complete)) {
        return {};
    }
    std::string text = base::CleanFileName(name);
    const std::size_t dot = text.rfind('.');
    // Requiring dot > 0 makes a leading dot, as in ".profile", count as no extension.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const bool shortHasExtension =
        shortEntry->name[8] != ' ' || shortEntry->name[9] != ' ' || shortEntry->name[10] != ' ';
    if (!hasExtension && shortHasExtension) {
        const std::string shortName = ShortNameBytes(*shortEntry);
        // Long "report" with short "REPORT  TXT" gives "report.TXT". ShortNameBytes always inserts
        // "." before a non-blank extension, so rfind finds it.
        text += Cp437ToUtf8(shortName.substr(shortName.rfind('.')));
    }
    return text;
}

std::string DisplayName(std::span<const std::byte> entries, std::size_t index,
                        const FatDirEntry& entry, bool fat32) {
    // The long name comes from `entries` at `index`; `entry` is used only for the short-name
    // fallback.
    std::string name = ReadLongName(entries, index, fat32);
    if (name.empty()) {
        name = Cp437ToUtf8(ShortNameBytes(entry));
    }
    return name;
}

}  // namespace engine::fat
