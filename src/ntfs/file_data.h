#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/sector_reader.h"
#include "ntfs/data_runs.h"
#include "ntfs/mft_record.h"
#include "ntfs/mft_table.h"

namespace engine::ntfs {

// Where the bytes of a file's unnamed $DATA lie.
struct FileData {
    bool found = false;
    std::string whyNotFound;  // when not found: what the record lacked, and where

    bool resident = false;
    std::vector<std::byte> residentBytes;  // resident data, exactly `size` bytes

    // Non-resident: the runs of every extent in file order (sparse runs marked so),
    // with the extents held in extension records joined in.
    RunList runs;
    // The bytes to write: the real size, bounded by what the attribute can hold (its value's
    // length when resident; its allocated size and its runs' clusters when not).
    std::uint64_t size = 0;
    std::uint64_t allocatedSize = 0;           // non-resident: the bytes its clusters make
    std::uint64_t initializedSize = 0;         // bytes past this were never written: zeros
    std::uint64_t compressionUnitSectors = 0;  // compressed data: sectors per unit; else 0
    bool encrypted = false;
    // The record's modification and access times; nullopt when it keeps none.
    std::optional<RecordTimes> times;

    // The runs cover less than the size (an extension record missing or damaged): the bytes
    // they do not cover cannot be recovered. Or the size field says more than the attribute
    // can hold: "size field damaged: N recorded, M written".
    std::string incomplete;
};

// Finds the data of the file whose MFT record is `recordNumber` at absolute `recordSector`.
// Extents of the data that an attribute list places in extension records are read through
// `mftRuns`; a record listed there that does not name this record as its base is not used.
FileData LocateFileData(disk::SectorReader& reader, std::span<const DataRun> mftRuns,
                        const NtfsGeometry& geometry, std::uint64_t recordSector,
                        std::uint64_t recordNumber);

}  // namespace engine::ntfs
