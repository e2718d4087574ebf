#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace engine::fat {

inline constexpr std::size_t kDirEntrySize = 32;
inline constexpr std::size_t kEntriesPerSector = 512 / kDirEntrySize;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrFolder = 0x10;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::uint8_t kDeletedMark = 0xE5;

// The fields of a 32-byte directory entry that the engine uses, as they stand on disk.
struct FatDirEntry {
    std::array<std::uint8_t, 11> name{};  // 8 name bytes and 3 extension bytes, space-padded
    std::uint8_t attributes = 0;
    std::uint16_t time = 0;          // DOS time word (last write)
    std::uint16_t date = 0;          // DOS date word
    std::uint16_t accessDate = 0;    // DOS date word of the last access
    std::uint32_t firstCluster = 0;  // FAT32: high and low words; FAT16: the low word
    std::uint32_t size = 0;

    bool endsFolder() const { return name[0] == 0x00; }
    bool deleted() const { return name[0] == kDeletedMark; }
    bool isLongName() const { return attributes == kAttrLongName; }
    bool isFolder() const { return (attributes & kAttrFolder) != 0; }
    bool isVolumeLabel() const { return (attributes & kAttrVolumeLabel) != 0; }
    bool isDot() const;     // "."
    bool isDotDot() const;  // ".."
};

// Reads the entry at the start of `bytes`; nullopt when fewer than 32 bytes are there.
std::optional<FatDirEntry> ParseDirEntry(std::span<const std::byte> bytes, bool fat32);

// The cluster the "." entry of a folder's first sector names, when `sector` begins with a "."
// entry followed by a ".." entry; nullopt otherwise.
std::optional<std::uint32_t> FolderStartCluster(std::span<const std::byte> sector, bool fat32);

// The 8.3 name as its 8-bit bytes: name without spaces, then "." and the extension when it is
// not blank. A deleted entry's first byte becomes "_".
std::string ShortNameBytes(const FatDirEntry& entry);

// False for names that cannot be a file's: empty, or holding a byte 1-31 or one of
// " \ / ? * < > | :. Bytes 128-255 (accented letters of the OEM code page) are accepted.
bool IsValidShortName(std::string_view name);

// 8-bit short-name bytes shown as UTF-8 through code page 437.
std::string Cp437ToUtf8(std::string_view bytes);

// The long name stored in the long-name entries just before entry `index` of `entries` (a
// folder's entries in the order of its chain), as UTF-8; empty when there is none that belongs
// to that entry. The pieces must carry the checksum of the short entry's name and, for a live
// entry, the ordinals 1, 2, ... up to the one marked last: a fragment left by another file
// never lends it its name.
std::string ReadLongName(std::span<const std::byte> entries, std::size_t index, bool fat32);

// The name a listing shows for an entry: its long name when it has one, else its short name.
std::string DisplayName(std::span<const std::byte> entries, std::size_t index,
                        const FatDirEntry& entry, bool fat32);

}  // namespace engine::fat
