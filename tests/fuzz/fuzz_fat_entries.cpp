// Any bytes as the entries of one FAT folder (at most four sectors): every 32-byte entry
// parsed, its short name tested and shown, its long name gathered from the entries before it
// (across sector ends, deleted runs matched by their checksum), the folder's own first cluster,
// and the names of its child folders with a sector marked unreadable. The cheap half of
// fuzz_fat_directory, fed small inputs so that it runs many times more often.
//
// Input: 1 byte of choices, then the entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fat/directory_entry.h"
#include "fat/folder_entries.h"

namespace {

using namespace engine;

constexpr std::size_t kMaxSectors = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size - 1 > kMaxSectors * disk::kSectorSize) {
        return 0;
    }
    const bool fat32 = (data[0] & 1) != 0;
    const std::span<const std::byte> entries(reinterpret_cast<const std::byte*>(data + 1),
                                             size - 1);
    for (std::size_t i = 0; i < entries.size() / fat::kDirEntrySize; ++i) {
        const auto entry = fat::ParseDirEntry(entries.subspan(i * fat::kDirEntrySize), fat32);
        if (!entry) {
            abort();
        }
        fat::IsValidShortName(fat::ShortNameBytes(*entry));
        fat::ReadLongName(entries, i, fat32);
        fat::DisplayName(entries, i, *entry, fat32);
        entry->isDot();
        entry->isDotDot();
    }
    fat::FolderStartCluster(entries.first(std::min<std::size_t>(entries.size(), 512)), fat32);

    fat::FolderEntries folder;
    folder.bytes.assign(entries.begin(), entries.end());
    folder.bytes.resize((folder.bytes.size() + disk::kSectorSize - 1) / disk::kSectorSize *
                        disk::kSectorSize);
    const std::size_t sectors = folder.bytes.size() / disk::kSectorSize;
    folder.readable.assign(sectors, true);
    if (sectors > 1 && (data[0] & 2) != 0) {
        folder.readable[(data[0] >> 2) % sectors] = false;
    }
    fat::ChildFolderNames(folder, fat32);
    return 0;
}
