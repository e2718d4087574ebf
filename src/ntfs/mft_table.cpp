#include "ntfs/mft_table.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/le_reader.h"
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
    const base::LeReader bytes(list);
    std::size_t pos = 0;
    while (bytes.has(pos, kMinListEntry)) {
        const std::uint32_t type = bytes.u32(pos);
        const std::uint16_t length = bytes.u16(pos + 4);
        if (type == 0 || type == 0xFFFFFFFFu || length < kMinListEntry || !bytes.has(pos, length)) {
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
        if (firstOnly && base::LeReader(attribute.bytes).u64(16) != 0) {
            return true;
        }
        found = attribute;
        return false;
    });
    return found;
}

RunList RunsOfAttribute(const AttributeView& attribute, const NtfsGeometry& geometry,
                        bool* damaged) {
    const base::LeReader header(attribute.bytes);
    const std::uint16_t runsAt = header.u16(32);
    if (!header.has(32, 2) || runsAt >= attribute.bytes.size()) {
        *damaged = true;
        return {};
    }
    return DecodeDataRuns(attribute.bytes, runsAt, attribute.bytes.size(), geometry.partitionStart,
                          geometry.sectorsPerCluster, damaged);
}

// Appends the runs of `more` that lie inside the source. A run that reaches past the source's
// end (an image cut short, or a damaged run) is kept up to that end, and the runs after it are
// dropped: false then, with the sector the run claims to end at in `claimedEnd`.
bool AppendInside(RunList& runs, const RunList& more, std::uint64_t sourceSectors,
                  std::uint64_t& claimedEnd) {
    for (const DataRun& run : more) {
        if (!run.sparse && (run.startSector >= sourceSectors ||
                            run.lengthSectors > sourceSectors - run.startSector)) {
            claimedEnd =
                run.lengthSectors > std::numeric_limits<std::uint64_t>::max() - run.startSector
                    ? std::numeric_limits<std::uint64_t>::max()
                    : run.startSector + run.lengthSectors - 1;
            if (run.startSector < sourceSectors) {
                runs.push_back({run.startSector, sourceSectors - run.startSector});
            }
            return false;
        }
        runs.push_back(run);
    }
    return true;
}

// The bytes of the unnamed attribute list of `record`: its value when resident; else read
// through `reader` (when given) from the clusters its runs name, as far as they can be read.
std::vector<std::byte> ReadAttributeList(std::span<const std::byte> record,
                                         disk::SectorReader* reader, const NtfsGeometry& geometry) {
    AttributeView list;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if ((attribute.type & 0xFF) == kAttributeList && attribute.nameLength == 0) {
            list = attribute;
            return false;
        }
        return true;
    });
    if (list.bytes.empty()) {
        return {};
    }
    if (!list.nonResident) {
        const auto value = list.residentValue();
        return {value.begin(), value.end()};
    }
    if (reader == nullptr || geometry.sectorsPerCluster == 0) {
        return {};
    }
    // A long attribute list lives in clusters of its own.
    bool damaged = false;
    RunList runs = RunsOfAttribute(list, geometry, &damaged);
    if (runs.size() > kMaxListRuns) {
        runs.resize(kMaxListRuns);
    }
    const std::uint64_t realSize = base::LeReader(list.bytes).u64(48);
    if (realSize == 0 || realSize > kMaxAttributeListBytes) {
        return {};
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
        if (run.sparse || !reader->read(run.startSector, target)) {
            break;  // the entries read so far still count
        }
        filled += count;
    }
    bytes.resize(std::min<std::uint64_t>(realSize, filled * 512));
    return bytes;
}

bool ReadAt(disk::SectorReader& reader, std::uint64_t sector, std::span<std::byte> buffer) {
    return reader.read(sector, buffer) && HasFileSignature(buffer);
}

// How far one copy of MFT record 0 goes towards the $MFT's run list.
enum class CopyState { Unusable, Damaged, Sound };

struct RecordZero {
    std::vector<std::byte> record = std::vector<std::byte>(kMftRecordSize);  // fixed up
    CopyState state = CopyState::Unusable;
    std::string problem;  // what is wrong with it, and where; empty when sound
};

// Reads the copy of record 0 at `sector` and judges its own $DATA run list.
RecordZero ReadRecordZero(disk::SectorReader& reader, std::uint64_t sector,
                          const NtfsGeometry& geometry, const std::string& where) {
    RecordZero zero;
    disk::ReadError error;
    if (!reader.read(sector, zero.record, &error) || !HasFileSignature(zero.record)) {
        zero.problem = "MFT record 0 is missing or unreadable" + where +
                       (error.message.empty() ? "" : ": " + error.message);
        return zero;
    }
    ApplyRecordFixup(zero.record);
    const AttributeView data = FindUnnamedData(zero.record, true);
    if (data.bytes.empty()) {
        zero.problem = "MFT record 0 has no $DATA run list" + where;
        return zero;
    }
    bool damaged = false;
    const RunList runs = RunsOfAttribute(data, geometry, &damaged);
    if (runs.empty()) {
        zero.problem = "MFT record 0 has no $DATA run list" + where;
    } else if (damaged) {
        zero.state = CopyState::Damaged;
        zero.problem = "The $DATA run list of MFT record 0 is damaged" + where;
    } else {
        zero.state = CopyState::Sound;
    }
    return zero;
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

    WalkListEntries(ReadAttributeList(record, &reader, geometry), take);
    return found;
}

std::vector<std::uint64_t> CollectListedRecords(std::span<const std::byte> record,
                                                std::uint64_t recordNumber,
                                                disk::SectorReader* reader,
                                                const NtfsGeometry& geometry) {
    std::vector<std::uint64_t> candidates{recordNumber};
    WalkListEntries(ReadAttributeList(record, reader, geometry), [&](std::uint32_t, std::uint8_t,
                                                                     std::uint64_t reference) {
        const std::uint64_t number = SplitReference(reference).record;
        if (std::find(candidates.begin(), candidates.end(), number) == candidates.end()) {
            candidates.push_back(number);
        }
        return candidates.size() < kMaxNameCandidates;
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
    // Record 0 describes where the rest of the $MFT lies; when it is lost, so is every record
    // after it. $MFTMirr keeps a copy of it for exactly that.
    RecordZero zero;
    if (geometry.mftStartSector != 0) {
        zero = ReadRecordZero(reader, geometry.mftStartSector, geometry,
                              where(geometry.mftStartSector));
    } else {
        zero.problem = "The boot sector's $MFT cluster holds no MFT record";
    }
    std::string notice;
    if (zero.state != CopyState::Sound && geometry.mftMirrSector != 0 &&
        geometry.mftMirrSector != geometry.mftStartSector) {
        RecordZero copy =
            ReadRecordZero(reader, geometry.mftMirrSector, geometry, where(geometry.mftMirrSector));
        if (copy.state > zero.state) {
            notice = zero.problem + "; the $MFT's run list was taken from its copy in $MFTMirr" +
                     where(geometry.mftMirrSector);
            zero = std::move(copy);
        }
    }
    if (zero.state == CopyState::Unusable) {
        load.error = zero.problem;
        return load;
    }
    std::vector<std::byte>& record = zero.record;

    const std::uint64_t sourceSectors = reader.sectorCount();
    std::uint64_t claimedEnd = 0;
    bool damaged = false;
    const RunList own = RunsOfAttribute(FindUnnamedData(record, true), geometry, &damaged);
    bool inside = AppendInside(load.runs, own, sourceSectors, claimedEnd);
    // The sector of record 0 itself, which the copy in $MFTMirr does not say but its first run
    // does: the start of the $MFT, where its first records lie one after the other.
    const std::uint64_t mftStart =
        own.empty() || own.front().sparse ? geometry.mftStartSector : own.front().startSector;

    const std::vector<std::uint64_t> extents = CollectDataExtentRecords(record, reader, geometry);
    if (!extents.empty()) {
        std::vector<std::byte> extension(kMftRecordSize);
        load.runs.clear();
        inside = true;
        damaged = false;
        for (const std::uint64_t number : extents) {
            // Until the first extent is decoded, only the contiguous start of the $MFT is known.
            bool read = false;
            if (number == 0) {
                extension = record;
                read = true;
            } else if (load.runs.empty()) {
                read = mftStart != 0 && ReadAt(reader, mftStart + number * 2, extension);
                if (read) {
                    ApplyRecordFixup(extension);
                }
            } else {
                read = ReadMftRecord(reader, load.runs, number, extension);
            }
            if (!read) {
                load.error = "The $MFT extent in MFT record " + std::to_string(number) +
                             " is missing or unreadable; the records after it are not read";
                break;
            }
            const AttributeView extent = FindUnnamedData(extension, number == 0);
            if (extent.bytes.empty()) {
                continue;
            }
            inside = AppendInside(load.runs, RunsOfAttribute(extent, geometry, &damaged),
                                  sourceSectors, claimedEnd);
            if (!inside || damaged) {
                break;
            }
        }
    }
    if (load.error.empty() && !inside) {
        load.error = "The $MFT's run lies past the end of the source: it ends at sector " +
                     std::to_string(claimedEnd) + ", the source at sector " +
                     std::to_string(sourceSectors == 0 ? 0 : sourceSectors - 1) + " (" +
                     reader.path() + "); the MFT records past the source's end are not read";
    } else if (load.error.empty() && damaged) {
        load.error = "The $MFT's run list is damaged; only its first " +
                     std::to_string(load.runs.size()) + " runs are read";
    }
    if (load.error.empty() && TotalSectors(load.runs) == 0) {
        load.error = "The $MFT's run list is empty";
    }
    if (!notice.empty()) {
        load.error = load.error.empty() ? notice : notice + "; " + load.error;
    }
    return load;
}

}  // namespace engine::ntfs
