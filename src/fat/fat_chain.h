#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "fat/fat_volume.h"

namespace engine::fat {

enum class FatCopy : std::uint8_t { First, Second };

// Why a chain ended.
enum class ChainEnd : std::uint8_t {
    EndMark,     // an end-of-chain entry: the chain is whole
    Free,        // an entry below 2 (a cleared FAT of a deleted file)
    OutOfRange,  // a link past the volume's clusters, or a bad-cluster mark
    Loop,        // a link back to a cluster of the chain: the FAT loops
    Limit,       // the most clusters asked for were reached
    ReadFailed,  // the FAT sector could not be read
};

struct ClusterChain {
    std::vector<std::uint32_t> clusters;
    ChainEnd end = ChainEnd::EndMark;
    std::uint32_t endLink = 0;  // the FAT entry that ended it, when one did
    std::string readError;      // when end is ReadFailed
};

// The chain of clusters from `first` through the given FAT copy, at most `maxClusters` long.
// Holds each cluster once, is never longer than the volume has clusters, and never holds a
// cluster outside the volume (an invalid first cluster gives an empty chain).
ClusterChain FatChain(disk::SectorReader& reader, const FatVolume& volume, std::uint32_t first,
                      FatCopy copy, std::uint64_t maxClusters);

// A run of whole sectors on the device.
struct SectorExtent {
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;
};

enum class DataSource : std::uint8_t { FirstFat, SecondFat, Consecutive, None };

// Where the data of a file lies, in order: its clusters as runs of sectors. The extents cover
// whole clusters; only the first `size` bytes of them are the file's.
struct FileDataLayout {
    std::vector<SectorExtent> extents;
    DataSource source = DataSource::None;
    // The bytes to write: the size the entry records, unless its clusters cannot hold that much
    // (a damaged size field); then what they hold.
    std::uint64_t size = 0;
    std::uint64_t recordedSize = 0;
    // The first cluster is not a data cluster of the volume: nothing of the file can be read,
    // and `size` is 0.
    bool truncated = false;
    // A live file whose chain breaks off (a loop, an early end, a freed or stray link, in both
    // FATs) before its size: the bytes the sound part of the chain holds. The extents end there
    // and the rest of the file is zeros.
    std::optional<std::uint64_t> chainBrokenAfter;
    // The source ends before the volume, and the clusters the file needs from this byte on lie
    // past its end: the rest of the file is zeros.
    std::optional<std::uint64_t> pastSourceEndAfter;
    std::string fatReadError;  // a FAT sector that could not be read on the way, if any

    bool sizeDamaged() const { return size < recordedSize; }
};

// The clusters of a file of `size` bytes from `firstCluster`: its chain through the first FAT
// when that chain is exactly as long as the size needs, else through the second FAT. Otherwise
// the longer chain is used as far as it is sound; a deleted file (whose FAT entries are mostly
// cleared) continues with consecutive clusters from there, a live file does not unless its FAT
// sector cannot be read. A size of 0
// counts as 4096 bytes for the clusters needed. The size written is bounded by what the
// clusters can hold: a deleted file's never reaches past the volume's end, and a live file
// whose size is more than the whole volume holds gets no more than its chain.
FileDataLayout LocateFileData(disk::SectorReader& reader, const FatVolume& volume,
                              std::uint32_t firstCluster, std::uint64_t size, bool deleted);

// The size a listing shows for a file whose entry records `size`: the size LocateFileData would
// write. Only an entry whose size is more than its clusters could hold (from the first cluster
// to the volume's end for a deleted file, the whole volume for a live one) costs FAT reads.
std::uint64_t ListedFileSize(disk::SectorReader& reader, const FatVolume& volume,
                             std::uint32_t firstCluster, std::uint64_t size, bool deleted);

}  // namespace engine::fat
