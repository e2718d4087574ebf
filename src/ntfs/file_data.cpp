#include "ntfs/file_data.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/le_reader.h"
#include "ntfs/mft_record.h"

namespace engine::ntfs {
namespace {

// Non-resident attribute header fields.
constexpr std::size_t kFirstVcn = 16;
constexpr std::size_t kLastVcn = 24;
constexpr std::size_t kRunListOffset = 32;
constexpr std::size_t kCompressionUnit = 34;
constexpr std::size_t kAllocatedSize = 40;
constexpr std::size_t kRealSize = 48;
constexpr std::size_t kInitializedSize = 56;
constexpr std::size_t kNonResidentHeader = 64;
constexpr std::uint16_t kFlagCompressed = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x4000;
// Compression units above 2^4 clusters are not written by any NTFS driver; a larger shift is
// damage and would ask for absurd buffers.
constexpr unsigned kMaxCompressionShift = 4;

struct Extent {
    std::uint64_t firstVcn = 0;
    std::uint64_t lastVcn = 0;
    RunList runs;
    bool damaged = false;
};

// The unnamed non-resident $DATA extents of `record`.
std::vector<Extent> ExtentsOf(std::span<const std::byte> record, const NtfsGeometry& geometry,
                              FileData* first) {
    std::vector<Extent> extents;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.type != kAttributeData || attribute.nameLength != 0 ||
            !attribute.nonResident) {
            return true;
        }
        const base::LeReader header(attribute.bytes);
        if (!header.has(0, kNonResidentHeader)) {
            return true;
        }
        Extent extent;
        extent.firstVcn = header.u64(kFirstVcn);
        extent.lastVcn = header.u64(kLastVcn);
        const std::uint16_t runsAt = header.u16(kRunListOffset);
        if (runsAt >= attribute.bytes.size()) {
            extent.damaged = true;
        } else {
            extent.runs = DecodeDataRuns(attribute.bytes, runsAt, attribute.bytes.size(),
                                         geometry.partitionStart, geometry.sectorsPerCluster,
                                         &extent.damaged);
        }
        if (extent.firstVcn == 0 && first != nullptr && !first->found) {
            // Only the extent that starts the data carries the sizes and the flags.
            const std::uint16_t flags = header.u16(12);
            first->found = true;
            first->size = header.u64(kRealSize);
            first->allocatedSize = header.u64(kAllocatedSize);
            first->initializedSize = std::min(header.u64(kInitializedSize), first->size);
            first->encrypted = (flags & kFlagEncrypted) != 0;
            const unsigned shift = header.u8(kCompressionUnit);
            if ((flags & kFlagCompressed) != 0 && shift != 0) {
                first->compressionUnitSectors =
                    shift <= kMaxCompressionShift
                        ? (std::uint64_t{1} << shift) * geometry.sectorsPerCluster
                        : 0;
                if (first->compressionUnitSectors == 0) {
                    first->incomplete = "its compression unit of 2^" + std::to_string(shift) +
                                        " clusters is not one NTFS writes";
                }
            }
        }
        extents.push_back(std::move(extent));
        return true;
    });
    return extents;
}

std::string RecordText(std::uint64_t number, std::uint64_t sector) {
    return "MFT record " + std::to_string(number) + " (sector " + std::to_string(sector) + ")";
}

}  // namespace

FileData LocateFileData(disk::SectorReader& reader, std::span<const DataRun> mftRuns,
                        const NtfsGeometry& geometry, std::uint64_t recordSector,
                        std::uint64_t recordNumber) {
    FileData data;
    std::vector<std::byte> record(kMftRecordSize);
    disk::ReadError error;
    if (!reader.read(recordSector, record, &error)) {
        data.whyNotFound =
            "its " + RecordText(recordNumber, recordSector) + " cannot be read: " + error.message;
        return data;
    }
    if (!HasFileSignature(record)) {
        data.whyNotFound =
            "its " + RecordText(recordNumber, recordSector) + " is no longer a file record";
        return data;
    }
    ApplyRecordFixup(record);
    data.times = ReadRecordTimes(record);

    const DataAttribute where = FindDataAttribute(record);
    if (where.kind == DataKind::Resident) {
        std::span<const std::byte> attributeBytes;
        ForEachAttribute(record, [&](const AttributeView& attribute) {
            if (attribute.offset == where.offset) {
                attributeBytes = attribute.bytes;
                return false;
            }
            return true;
        });
        // A value that starts outside its attribute is damage; one that claims to run past it
        // has a damaged length: what lies inside the attribute is all there is of it.
        const base::LeReader header(attributeBytes);
        const std::uint32_t recorded = header.u32(16);
        const std::uint16_t valueAt = header.u16(20);
        if (!header.has(16, 8) || valueAt > attributeBytes.size()) {
            data.whyNotFound = "the resident data of its " +
                               RecordText(recordNumber, recordSector) + " runs past the record";
            return data;
        }
        const auto value = attributeBytes.subspan(
            valueAt, std::min<std::size_t>(recorded, attributeBytes.size() - valueAt));
        data.found = true;
        data.resident = true;
        data.residentBytes.assign(value.begin(), value.end());
        data.size = value.size();
        data.initializedSize = data.size;
        if (value.size() < recorded) {
            data.incomplete = SizeFieldDamagedText(recorded, value.size());
        }
        return data;
    }

    std::vector<Extent> extents = ExtentsOf(record, geometry, &data);
    // Data too fragmented for one record continues in extension records that the attribute
    // list names; the base record may hold none of it at all.
    const std::vector<std::uint64_t> listed = CollectDataExtentRecords(record, reader, geometry);
    std::string missing;
    if (!listed.empty()) {
        std::vector<std::byte> extension(kMftRecordSize);
        for (const std::uint64_t number : listed) {
            if (number == recordNumber) {
                continue;  // its extents are those of the base record, taken above
            }
            disk::ReadError readError;
            if (!ReadMftRecord(reader, mftRuns, number, extension, &readError)) {
                if (missing.empty()) {
                    missing = "the extension MFT record " + std::to_string(number) +
                              " cannot be read" +
                              (readError.message.empty() ? "" : ": " + readError.message);
                }
                continue;
            }
            const auto header = ReadRecordHeader(extension);
            if (!header || header->baseRecord != recordNumber) {
                if (missing.empty()) {
                    missing = "the extension MFT record " + std::to_string(number) +
                              " now belongs to another file";
                }
                continue;
            }
            for (Extent& extent : ExtentsOf(extension, geometry, &data)) {
                extents.push_back(std::move(extent));
            }
        }
    }
    if (!data.found) {
        data.whyNotFound = where.kind == DataKind::None && listed.empty()
                               ? "its " + RecordText(recordNumber, recordSector) +
                                     " has no unnamed $DATA attribute"
                               : "the start of its data is in no readable MFT record" +
                                     (missing.empty() ? std::string() : ": " + missing);
        return data;
    }

    // Extents in file order; each must start where the one before ended.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent& a, const Extent& b) { return a.firstVcn < b.firstVcn; });
    const std::uint64_t spc = geometry.sectorsPerCluster;
    std::uint64_t nextVcn = 0;
    for (const Extent& extent : extents) {
        if (extent.firstVcn < nextVcn) {
            continue;  // the same extent listed twice
        }
        if (extent.firstVcn > nextVcn) {
            if (missing.empty()) {
                missing = "the extent from cluster " + std::to_string(nextVcn) +
                          " of the file is missing";
            }
            break;
        }
        data.runs.insert(data.runs.end(), extent.runs.begin(), extent.runs.end());
        nextVcn = spc == 0 ? 0 : TotalSectors(data.runs) / spc;
        if (extent.damaged) {
            if (missing.empty()) {
                missing =
                    "the run list of its data is damaged after cluster " + std::to_string(nextVcn);
            }
            break;
        }
    }
    const std::uint64_t covered = TotalSectors(data.runs);
    const bool coveredFits =
        covered < std::numeric_limits<std::uint64_t>::max() / disk::kSectorSize;
    // The size field is trusted no further than the clusters the file has: its allocated size,
    // and its runs when every extent of them was found. Past that a damaged size would have
    // saving write zeros until the destination is full. With an extent missing, the bytes past
    // the runs found keep their place as zeros, but only up to an allocated size the device
    // could hold: one past it is damaged too, and the file ends where its runs do.
    const std::uint64_t deviceSectors = reader.sectorCount();
    const bool allocatedFits =
        deviceSectors < std::numeric_limits<std::uint64_t>::max() / disk::kSectorSize &&
        data.allocatedSize <= deviceSectors * disk::kSectorSize;
    std::uint64_t limit = data.allocatedSize;
    if ((missing.empty() || !allocatedFits) && coveredFits) {
        limit = std::min(limit, covered * disk::kSectorSize);
    }
    const std::uint64_t recorded = data.size;
    data.size = std::min(recorded, limit);
    data.initializedSize = std::min(data.initializedSize, data.size);
    if (coveredFits && data.incomplete.empty() &&
        (covered * disk::kSectorSize < data.size || (!missing.empty() && recorded > data.size))) {
        data.incomplete = missing.empty() ? "its runs cover only " +
                                                std::to_string(covered * disk::kSectorSize) +
                                                " of its " + std::to_string(data.size) + " bytes"
                                          : missing;
    }
    if (recorded > data.size) {
        const std::string damaged = SizeFieldDamagedText(recorded, data.size);
        data.incomplete = data.incomplete.empty() ? damaged : data.incomplete + "; " + damaged;
    }
    return data;
}

}  // namespace engine::ntfs
