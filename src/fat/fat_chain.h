#pragma once

#include <cstdint>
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
    std::string readError;  // when end is ReadFailed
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
    std::uint64_t size = 0;
    // The extents hold less than `size` bytes: the clusters the file needs run past the volume,
    // or its first cluster is not a data cluster.
    bool truncated = false;
    std::string fatReadError;  // a FAT sector that could not be read on the way, if any
};

// The clusters of a file of `size` bytes from `firstCluster`: its chain through the first FAT
// when that chain is exactly as long as the size needs, else through the second FAT, else (a
// deleted file whose FAT entries were cleared) as many consecutive clusters as the size needs.
// A size of 0 counts as 4096 bytes for the clusters needed.
FileDataLayout LocateFileData(disk::SectorReader& reader, const FatVolume& volume,
                              std::uint32_t firstCluster, std::uint64_t size);

}  // namespace engine::fat
