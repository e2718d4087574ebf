#include "ntfs/mft_table.h"

#include <algorithm>
#include <unordered_set>

#include "disk/le_reader.h"
#include "ntfs/mft_record.h"

namespace engine::ntfs {
namespace {

constexpr std::size_t kMaxExtentRecords = 100;
constexpr std::size_t kMaxNameCandidates = 50;
constexpr std::size_t kMaxListRuns = 300;
// An attribute list describes at most a few thousand attributes; anything claiming more than
// this is damage, and reading it would only waste memory.
constexpr std::uint64_t kMaxAttributeListBytes = 1u << 20;
// Smallest attribute-list entry: the fixed fields up to the attribute id.
constexpr std::size_t kMinListEntry = 26;

// Walks attribute-list entries and calls `take(type, nameLength, reference)` for each, until
// it returns false or an entry is damaged.
template <typename Take>
void WalkListEntries(std::span<const std::byte> list, Take&& take) {
    const disk::LeReader bytes(list);
    std::size_t pos = 0;
    while (bytes.has(pos, kMinListEntry)) {
        const std::uint32_t type = bytes.u32(pos);
        const std::uint16_t length = bytes.u16(pos + 4);
        if (type == 0 || type == 0xFFFFFFFFu || length < kMinListEntry ||
            !bytes.has(pos, length)) {
            return;
        }
        if (!take(type, bytes.u8(pos + 6), bytes.u64(pos + 16))) {
            return;
        }
        pos += length;
    }
}

// The first unnamed $DATA extent that starts the data (VCN 0), or any unnamed one when
// `firstOnly` is false; an empty view when there is none.
AttributeView FindUnnamedData(std::span<const std::byte> record, bool firstOnly) {
    AttributeView found;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if ((attribute.type & 0xFF) != kAttributeData || attribute.nameLength != 0 ||
            !attribute.nonResident) {
            return true;
        }
        if (firstOnly && disk::LeReader(attribute.bytes).u64(16) != 0) {
            return true;
        }
        found = attribute;
        return false;
    });
    return found;
}

RunList RunsOfAttribute(const AttributeView& attribute, const NtfsGeometry& geometry,
                        bool* damaged) {
    const disk::LeReader header(attribute.bytes);
    const std::uint16_t runsAt = header.u16(32);
    if (!header.has(32, 2) || runsAt >= attribute.bytes.size()) {
        *damaged = true;
        return {};
    }
    return DecodeDataRuns(attribute.bytes, runsAt, attribute.bytes.size(),
                          geometry.partitionStart, geometry.sectorsPerCluster, damaged);
}

// Keeps the runs that lie inside the source; a run past its end can only be damage.
bool AppendInside(RunList& runs, const RunList& more, std::uint64_t sourceSectors) {
    for (const DataRun& run : more) {
        if (run.startSector != 0 && (run.startSector >= sourceSectors ||
                                     run.lengthSectors > sourceSectors - run.startSector)) {
            return false;
        }
        runs.push_back(run);
    }
    return true;
}

bool ReadAt(disk::SectorReader& reader, std::uint64_t sector, std::span<std::byte> buffer) {
    return reader.read(sector, buffer) && HasFileSignature(buffer);
}

}  // namespace

bool ReadMftRecord(disk::SectorReader& reader, std::span<const DataRun> runs,
                   std::uint64_t recordNumber, std::span<std::byte> buffer,
                   disk::ReadError* error) {
    const std::uint64_t first = MapRecordToSector(runs, recordNumber);
    if (first == 0 || buffer.size() < kMftRecordSize) {
        return false;
    }
    const auto record = buffer.first(kMftRecordSize);
    const std::uint64_t second = MapVirtualSector(runs, recordNumber * kSectorsPerMftRecord + 1);
    if (second == first + 1) {
        if (!reader.read(first, record, error)) {
            return false;
        }
    } else if (second == 0 || !reader.read(first, record.first(512), error) ||
               !reader.read(second, record.subspan(512), error)) {
        return false;
    }
    if (!HasFileSignature(record)) {
        return false;
    }
    ApplyRecordFixup(record);
    return true;
}

std::vector<std::uint64_t> CollectDataExtentRecords(std::span<const std::byte> record,
                                                    disk::SectorReader& reader,
                                                    const NtfsGeometry& geometry) {
    std::vector<std::uint64_t> found;
    std::unordered_set<std::uint64_t> seen;
    const auto take = [&](std::uint32_t type, std::uint8_t nameLength, std::uint64_t reference) {
        if (type == kAttributeData && nameLength == 0) {
            const std::uint64_t number = SplitReference(reference).record;
            if (seen.insert(number).second) {
                found.push_back(number);
            }
        }
        return found.size() < kMaxExtentRecords;
    };

    AttributeView list;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if ((attribute.type & 0xFF) == kAttributeList && attribute.nameLength == 0) {
            list = attribute;
            return false;
        }
        return true;
    });
    if (list.bytes.empty()) {
        return found;
    }
    if (!list.nonResident) {
        WalkListEntries(list.residentValue(), take);
        return found;
    }

    // A long attribute list lives in clusters of its own.
    bool damaged = false;
    RunList runs = RunsOfAttribute(list, geometry, &damaged);
    if (runs.size() > kMaxListRuns) {
        runs.resize(kMaxListRuns);
    }
    const std::uint64_t realSize = disk::LeReader(list.bytes).u64(48);
    if (realSize == 0 || realSize > kMaxAttributeListBytes) {
        return found;
    }
    const std::uint64_t sectors = (realSize + 511) / 512;
    std::vector<std::byte> bytes(sectors * 512);
    std::uint64_t filled = 0;
    for (const DataRun& run : runs) {
        if (filled >= sectors) {
            break;
        }
        const std::uint64_t count = std::min(run.lengthSectors, sectors - filled);
        const auto target = std::span(bytes).subspan(filled * 512, count * 512);
        if (run.startSector == 0 || !reader.read(run.startSector, target)) {
            break;  // the entries read so far still count
        }
        filled += count;
    }
    WalkListEntries(std::span<const std::byte>(bytes).first(
                        std::min<std::uint64_t>(realSize, filled * 512)),
                    take);
    return found;
}

std::vector<std::uint64_t> CollectListedRecords(std::span<const std::byte> record,
                                                std::uint64_t recordNumber) {
    std::vector<std::uint64_t> candidates{recordNumber};
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.type != kAttributeList || attribute.nonResident ||
            attribute.nameLength != 0) {
            return true;
        }
        WalkListEntries(attribute.residentValue(),
                        [&](std::uint32_t, std::uint8_t, std::uint64_t reference) {
                            const std::uint64_t number = SplitReference(reference).record;
                            if (std::find(candidates.begin(), candidates.end(), number) ==
                                candidates.end()) {
                                candidates.push_back(number);
                            }
                            return candidates.size() < kMaxNameCandidates;
                        });
        return false;
    });
    return candidates;
}

MftLoad LoadMftRunList(disk::SectorReader& reader, const NtfsGeometry& geometry) {
    MftLoad load;
    const auto where = [&](std::uint64_t sector) {
        return " (sector " + std::to_string(sector) + " of " + reader.path() + ")";
    };
    if (geometry.sectorsPerCluster == 0 || geometry.sectorsPerMftRecord != kSectorsPerMftRecord) {
        load.error = "The NTFS volume's geometry is not one this program reads: " +
                     std::to_string(geometry.sectorsPerCluster) + " sectors per cluster, " +
                     std::to_string(geometry.sectorsPerMftRecord) + " sectors per MFT record";
        return load;
    }
    std::vector<std::byte> record(kMftRecordSize);
    const std::uint64_t rootSector = geometry.mftStartSector + kRootRecordNumber * 2;
    if (!ReadAt(reader, rootSector, record)) {
        load.error = "The root folder's MFT record is missing or unreadable" + where(rootSector);
        return load;
    }
    if (!ReadAt(reader, geometry.mftStartSector, record)) {
        load.error = "MFT record 0 is missing or unreadable" + where(geometry.mftStartSector);
        return load;
    }
    ApplyRecordFixup(record);

    const std::uint64_t sourceSectors = reader.sectorCount();
    bool damaged = false;
    const AttributeView data = FindUnnamedData(record, true);
    if (data.bytes.empty()) {
        load.error = "MFT record 0 has no $DATA run list" + where(geometry.mftStartSector);
        return load;
    }
    bool inside = AppendInside(load.runs, RunsOfAttribute(data, geometry, &damaged),
                               sourceSectors);

    const std::vector<std::uint64_t> extents = CollectDataExtentRecords(record, reader, geometry);
    if (!extents.empty()) {
        load.runs.clear();
        inside = true;
        damaged = false;
        for (const std::uint64_t number : extents) {
            // Until the first extent is decoded, only the contiguous start of the $MFT is known.
            bool read = false;
            if (load.runs.empty()) {
                read = ReadAt(reader, geometry.mftStartSector + number * 2, record);
                if (read) {
                    ApplyRecordFixup(record);
                }
            } else {
                read = ReadMftRecord(reader, load.runs, number, record);
            }
            if (!read) {
                load.error = "The $MFT extent in MFT record " + std::to_string(number) +
                             " is missing or unreadable; the records after it are not read";
                break;
            }
            const AttributeView extent = FindUnnamedData(record, number == 0);
            if (extent.bytes.empty()) {
                continue;
            }
            inside = AppendInside(load.runs, RunsOfAttribute(extent, geometry, &damaged),
                                  sourceSectors);
            if (!inside || damaged) {
                break;
            }
        }
    }
    if (load.error.empty() && (!inside || damaged)) {
        load.error = "The $MFT's run list is damaged; only its first " +
                     std::to_string(load.runs.size()) + " runs are read";
    }
    if (load.error.empty() && TotalSectors(load.runs) == 0) {
        load.error = "The $MFT's run list is empty";
    }
    return load;
}

}  // namespace engine::ntfs
