#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "ntfs/data_runs.h"

namespace engine::ntfs {

// Where an NTFS volume lies and how its $MFT is found. Sector numbers are absolute.
struct NtfsGeometry {
    std::uint64_t partitionStart = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t mftStartSector = 0;  // the sector of MFT record 0; 0 when it did not check out
    std::uint32_t sectorsPerMftRecord = 2;
    std::uint64_t mftMirrSector = 0;  // the sector of $MFTMirr's copy of record 0; 0 if unknown
};

struct MftLoad {
    MftRunList runs;
    // What went wrong on the way to the run list, and where: why it is empty or incomplete, or
    // that record 0 failed and its copy in $MFTMirr gave the runs. Empty when all went well.
    std::string error;
};

// Decodes the run list of the $MFT from record 0, following record 0's attribute list when
// the $MFT is so fragmented that its runs continue in extension records. When record 0 cannot
// be read or its run list is damaged, its copy in $MFTMirr is used instead. A run that reaches
// past the end of the source (an image cut short) is kept up to the source's last sector; the
// runs after it are not used.
MftLoad LoadMftRunList(disk::SectorReader& reader, const NtfsGeometry& geometry);

// Record numbers of the records that hold extents of the unnamed $DATA of `record` (already
// fixed up), in the order of its attribute list; at most 100, no repeats. A non-resident
// attribute list is read through `reader`.
std::vector<std::uint64_t> CollectDataExtentRecords(std::span<const std::byte> record,
                                                    disk::SectorReader& reader,
                                                    const NtfsGeometry& geometry);

// The records in which a name of record `recordNumber` may be held: the record itself first,
// then the records its attribute list names; at most 50, no repeats. A non-resident attribute
// list is read through `reader` with the volume's `geometry`; without a reader only a resident
// one is.
std::vector<std::uint64_t> CollectListedRecords(std::span<const std::byte> record,
                                                std::uint64_t recordNumber,
                                                disk::SectorReader* reader = nullptr,
                                                const NtfsGeometry& geometry = {});

// Reads MFT record `recordNumber` (1024 bytes) through the run list, sector by sector where the
// record straddles two runs, and applies the fix-up. False when a sector is unmapped, unreadable
// or the record lacks the "FILE" signature.
bool ReadMftRecord(disk::SectorReader& reader, std::span<const DataRun> runs,
                   std::uint64_t recordNumber, std::span<std::byte> buffer,
                   disk::ReadError* error = nullptr);

}  // namespace engine::ntfs
