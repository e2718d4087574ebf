#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace engine::ntfs {

// One run of a non-resident attribute: `startSector` is absolute (counted from the start of the
// disk, image or volume read). A sparse run has no clusters; its start sector is 0, which is
// also where a volume read on its own has its first cluster, so `sparse` tells them apart.
struct DataRun {
    std::uint64_t startSector = 0;
    std::uint64_t lengthSectors = 0;
    bool sparse = false;
};
using RunList = std::vector<DataRun>;

// The runs of the $MFT's unnamed $DATA, in $MFT order; decoded once per scan.
using MftRunList = RunList;

// Decodes the mapping pairs in buffer[startOffset, endOffset). The first run is counted from
// `partitionStart`; every later one from the run before it that has clusters. All arithmetic
// is 64-bit with fields of up to 8 bytes, so volumes beyond 2 TiB map to the right sectors.
// Decoding stops at the end marker, at the end of the range, or at the first damaged pair (a
// zero or over-wide length, an offset before the volume's first cluster, an overflow); the runs
// before it are kept. `damaged`, when given, says whether decoding stopped at damage.
RunList DecodeDataRuns(std::span<const std::byte> buffer, std::size_t startOffset,
                       std::size_t endOffset, std::uint64_t partitionStart,
                       std::uint32_t sectorsPerCluster, bool* damaged = nullptr);

// Absolute sector of the `virtualSector`th sector of the data described by `runs`; 0 when it
// lies beyond the runs or in a sparse run.
std::uint64_t MapVirtualSector(std::span<const DataRun> runs, std::uint64_t virtualSector);

// Absolute sector of the first sector of MFT record `recordNumber`; 0 when the runs do not
// reach it.
std::uint64_t MapRecordToSector(std::span<const DataRun> runs, std::uint64_t recordNumber);

std::uint64_t TotalSectors(std::span<const DataRun> runs);

}  // namespace engine::ntfs
