/*
 * Gathers a FAT folder's raw entry bytes, along its cluster chain or from the FAT16 root's fixed
 * sectors, and marks which sectors could be read. ReadFolderEntries caps the chain walk, then
 * passes each cluster to Append. Append reads the cluster whole or sector by sector and ends the
 * walk at the first readable sector holding an end marker. ChildFolderNames walks the result
 * through ForEachEntry and maps each subfolder's first cluster to its name.
 */
#include "fat/folder_entries.h"

#include <algorithm>

#include "fat/fat_chain.h"

namespace engine::fat {
namespace {

// The byte cap on a folder: 65536 entries of kDirEntrySize each. It limits how many clusters the
// chain walk may return.
constexpr std::uint64_t kMaxFolderBytes = 65536 * kDirEntrySize;

// True when any whole entry slot in `bytes` starts with a zero byte, which marks the end of the
// folder's entries; a trailing partial slot is ignored.
bool HoldsEnd(std::span<const std::byte> bytes) {
    for (std::size_t at = 0; at + kDirEntrySize <= bytes.size(); at += kDirEntrySize) {
        if (bytes[at] == std::byte{0}) {
            return true;
        }
    }
    return false;
}

// Appends `count` sectors from `lba`; a failed read is tried again sector by sector so that
// only the unreadable sectors are lost. False when the piece holds the folder's end.
bool Append(disk::SectorReader& reader, std::uint64_t lba, std::uint64_t count,
            FolderEntries& out) {
    const std::size_t at = out.bytes.size();
    out.bytes.resize(at + count * disk::kSectorSize);
    const auto piece = std::span(out.bytes).subspan(at);
    // The reader gives the bytes past the end of the source as zeros, which would end the
    // folder early without a word: those sectors go through the loop below, where each fails.
    const bool inside = lba < reader.sectorCount() && count <= reader.sectorCount() - lba;
    disk::ReadError error;
    if (inside && reader.read(lba, piece, &error)) {
        out.readable.insert(out.readable.end(), count, true);
    } else {
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto sector = piece.subspan(i * disk::kSectorSize, disk::kSectorSize);
            disk::ReadError sectorError;
            const bool ok = reader.read(lba + i, sector, &sectorError);
            out.readable.push_back(ok);
            // Only the first failure's message is kept; the post-increment tests the count as it
            // was before this sector.
            if (!ok && out.unreadableSectors++ == 0) {
                out.firstReadError = sectorError.message;
            }
        }
    }
    // Only sectors that were read are searched, so the bytes of an unreadable sector never end the
    // folder.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (out.readable[out.readable.size() - count + i] &&
            HoldsEnd(piece.subspan(i * disk::kSectorSize, disk::kSectorSize))) {
            return false;
        }
    }
    return true;
}

}  // namespace

FolderEntries ReadFolderEntries(disk::SectorReader& reader, const FatVolume& volume,
                                std::uint32_t cluster) {
    FolderEntries out;
    if (cluster == kFatRootKey && !volume.fat32) {
        // The FAT16 root has a fixed sector range and no chain, so it is read in one piece.
        Append(reader, volume.params.rootStart, volume.params.rootSectors, out);
        return out;
    }
    if (cluster == kFatRootKey) {
        // On FAT32, rootStart holds the root folder's first cluster, not a sector.
        cluster = static_cast<std::uint32_t>(volume.params.rootStart);
    }
    const std::uint64_t clusterBytes = std::max<std::uint64_t>(volume.clusterBytes(), 1);
    // Ceiling division: a cap of 10000 bytes with 4096-byte clusters allows 3 clusters.
    const std::uint64_t most = (kMaxFolderBytes + clusterBytes - 1) / clusterBytes;
    const ClusterChain chain = FatChain(reader, volume, cluster, FatCopy::First, most);
    // A failed FAT read counts as one unreadable sector; the clusters found before the failure are
    // still read.
    if (chain.end == ChainEnd::ReadFailed && out.unreadableSectors++ == 0) {
        out.firstReadError = chain.readError;
    }
    for (const std::uint32_t c : chain.clusters) {
        if (!Append(reader, volume.clusterSector(c), volume.sectorsPerCluster(), out)) {
            break;
        }
    }
    return out;
}

std::unordered_map<std::uint32_t, FolderName> ChildFolderNames(const FolderEntries& folder,
                                                               bool fat32) {
    std::unordered_map<std::uint32_t, FolderName> names;
    ForEachEntry(folder, fat32, [&](std::size_t index, const FatDirEntry& entry) {
        if (entry.isLongName() || !entry.isFolder() || entry.isVolumeLabel() || entry.isDot() ||
            entry.isDotDot() || !IsValidShortName(ShortNameBytes(entry))) {
            return;
        }
        const auto found = names.find(entry.firstCluster);
        // Among entries for one cluster, the first one wins, except that a live entry replaces a
        // deleted one.
        if (found != names.end() &&
            (found->second.deleted == entry.deleted() || !found->second.deleted)) {
            return;
        }
        names[entry.firstCluster] = {DisplayName(folder.bytes, index, entry, fat32),
                                     entry.deleted()};
    });
    return names;
}

}  // namespace engine::fat
