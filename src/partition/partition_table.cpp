/*
 * Lists a disk's recognised partitions from its raw sectors. A Lister reads the table sector
 * through the SectorReader and first tries it as the boot sector of a single whole volume;
 * otherwise it reads it as an MBR, then follows the chain of extended records or, when a primary
 * partition's first sector is a GPT header, the GUID entry array. Every find goes through record,
 * which drops unknown file systems, stops at the per-disk cap and numbers entries in the order
 * found. Failed reads become error texts and do not end the listing. Table positions count device
 * sectors and are multiplied by m_scale to give 512-byte sectors.
 */
#include "partition/partition_table.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "base/le_reader.h"

namespace engine::partition {
namespace {

using Sector = std::array<std::byte, disk::kSectorSize>;

// MBR and extended boot record.
constexpr std::size_t kFirstEntry = 446;
// Offsets inside each 16-byte slot, counted from the slot's own start; slot i begins at byte 446 +
// 16 * i.
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryFirstSector = 8;
constexpr std::size_t kEntrySectorCount = 12;
// Either of these type bytes marks a slot that points to a chain of extended boot records rather
// than to a volume.
constexpr std::uint8_t kExtendedChs = 0x05;
constexpr std::uint8_t kExtendedLba = 0x0F;
constexpr std::uint8_t kDynamicDiskType = 0x42;
// A chain of extended records longer than this is damage, not a table.
constexpr std::size_t kMaxExtendedRecords = 4096;

// GPT header and entries.
constexpr std::size_t kGptEntriesLba = 72;
// Together with kGptEntriesLba, these are byte offsets in the header sector: the entry array's
// first LBA, its entry count and the size of one entry. The next three are offsets inside one
// entry.
constexpr std::size_t kGptEntryCount = 80;
constexpr std::size_t kGptEntrySize = 84;
constexpr std::size_t kGptEntryTypeGuid = 0;
constexpr std::size_t kGptEntryFirstLba = 32;
constexpr std::size_t kGptEntryLastLba = 40;
constexpr std::size_t kGuidSize = 16;
// The layout nearly every GPT has, used when the header's own fields are implausible.
constexpr std::uint64_t kDefaultGptEntriesLba = 2;
constexpr std::uint32_t kDefaultGptEntryCount = 128;
// An entry size outside 128 to 4096 bytes, or an array over 1 MiB in all, makes the header
// implausible and brings in the default layout.
constexpr std::uint32_t kMinGptEntrySize = 128;
constexpr std::uint32_t kMaxGptEntrySize = 4096;
constexpr std::uint64_t kMaxGptArrayBytes = 1 << 20;
// E3C9E316-0B5C-4DB8-817D-F92DF00215AE as it is stored (the first three groups little-endian).
constexpr std::array<std::uint8_t, kGuidSize> kMicrosoftReservedType = {
    0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D, 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
// AF9B60A0-1431-4F62-BC68-3311714A69AD, the data partition of a dynamic disk, as stored.
constexpr std::array<std::uint8_t, kGuidSize> kDynamicDiskDataType = {
    0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F, 0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};

// The fields of one MBR or extended-record slot as stored; firstSector and sectorCount count
// device sectors and are not yet scaled.
struct TableEntry {
    std::uint8_t type = 0;
    std::uint32_t firstSector = 0;
    std::uint32_t sectorCount = 0;
};

// Reads slot i of a table sector; slot 2, for example, sits at byte 446 + 32 = 478.
TableEntry ReadTableEntry(std::span<const std::byte> sector, std::size_t i) {
    base::LeReader in(sector);
    const std::size_t at = kFirstEntry + kEntrySize * i;
    return {in.u8(at + kEntryType), in.u32(at + kEntryFirstSector), in.u32(at + kEntrySectorCount)};
}

bool IsExtended(std::uint8_t type) {
    return type == kExtendedChs || type == kExtendedLba;
}

// Only a leading text is compared, so any sector that starts with it counts as a GPT header.
bool IsGptHeader(std::span<const std::byte> sector) {
    return base::LeReader(sector).hasText(0, "EFI");
}

// Compares the 16 stored bytes in `want` with the start of `guid`; callers pass a 16-byte subspan,
// which std::equal needs.
bool GuidIs(std::span<const std::byte> guid, const std::array<std::uint8_t, kGuidSize>& want) {
    return std::equal(want.begin(), want.end(), guid.begin(),
                      [](std::uint8_t a, std::byte b) { return std::byte{a} == b; });
}

bool GuidIsZero(std::span<const std::byte> guid) {
    return std::all_of(guid.begin(), guid.end(), [](std::byte b) { return b == std::byte{0}; });
}

class Lister {
public:
    // m_scale turns device-sector positions into 512-byte sectors. 4096-byte sectors give 8 and
    // 512 gives 1; a size below 512 or not a multiple of it (520, say) falls back to 1.
    Lister(disk::SectorReader& reader, std::uint64_t diskEnd, std::uint32_t bytesPerSector)
        : m_reader(reader),
          m_diskEnd(diskEnd),
          m_scale(bytesPerSector >= disk::kSectorSize && bytesPerSector % disk::kSectorSize == 0
                      ? bytesPerSector / disk::kSectorSize
                      : 1) {}

    // m_out is returned by moving it, so each Lister is meant for one run. A table sector at or
    // past the disk end, or one that cannot be read, ends the listing with tableUnreadable set and
    // no entries.
    PartitionListing run(std::uint64_t tableSector) {
        Sector table{};
        if (tableSector >= m_diskEnd || !read(tableSector, table, "the partition table")) {
            m_out.tableUnreadable = true;
            return std::move(m_out);
        }
        // A volume without a table: its boot code fills the bytes where entries would be, so
        // this comes before the sector is read as an MBR.
        if (listWholeVolume(tableSector, table) || !HasBootSignature(table)) {
            return std::move(m_out);
        }
        // Only the last extended primary slot is kept. Its chain is walked after all four
        // primaries, so logical partitions are numbered after them.
        std::optional<std::uint64_t> extendedBase;
        // All four slots are checked for the dynamic-disk type first, because the listing loop
        // below can break before it reaches the later slots.
        for (std::size_t i = 0; i < 4; ++i) {
            if (ReadTableEntry(table, i).type == kDynamicDiskType) {
                m_out.dynamicDisk = true;
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const TableEntry entry = ReadTableEntry(table, i);
            if (entry.type == 0) {
                continue;
            }
            const std::uint64_t start = std::uint64_t{entry.firstSector} * m_scale;
            // The first slot that starts too near the end stops all later slots. With diskEnd
            // 100000, a start of 80000 leaves 20000 sectors, which is under 0x6000 (24576), so
            // this slot and the rest are skipped.
            if (start >= m_diskEnd || m_diskEnd - start < kMinSectorsBeforeDiskEnd) {
                break;
            }
            Sector boot{};
            const bool readOk = read(start, boot, "the first sector of a primary partition");
            // A failed read still leads to a record, with the file system taken from the type byte
            // below.
            FileSystem fs = readOk ? RecogniseBootSector(boot) : FileSystem::Unknown;
            // A slot whose first sector is a GPT header hands the whole disk to listGpt, and no
            // further primary slots are read.
            if (fs == FileSystem::Unknown && readOk && IsGptHeader(boot)) {
                listGpt(boot);
                break;
            }
            if (fs == FileSystem::Unknown) {
                fs = FileSystemFromTypeByte(entry.type);
            }
            record(fs, start, start + std::uint64_t{entry.sectorCount} * m_scale);
            // An extended slot is also passed to record first. It appears in the table only if its
            // sector or its type byte names a file system.
            if (IsExtended(entry.type)) {
                extendedBase = start;
            }
        }
        if (extendedBase) {
            walkExtendedRecords(*extendedBase);
        }
        return std::move(m_out);
    }

private:
    // Counts every recorded entry, so the cap applies to primaries, logicals and GPT entries
    // together.
    bool full() const { return m_out.table.count() >= kMaxPartitionsPerDisk; }

    // A failure is kept as text in m_out.errors, with `what` naming the sector's role; the caller
    // decides by the return value whether to carry on.
    bool read(std::uint64_t sector, std::span<std::byte> buffer, const char* what) {
        disk::ReadError error;
        if (m_reader.read(sector, buffer, &error)) {
            return true;
        }
        m_out.errors.push_back(std::string("Cannot read ") + what + ": " + error.message);
        return false;
    }

    // The index is the count before the push, so labels run 1, 2, 3 over recognised partitions
    // only, and an Unknown find leaves no gap.
    void record(FileSystem fs, std::uint64_t start, std::uint64_t end) {
        if (fs == FileSystem::Unknown || full()) {
            return;
        }
        const auto index = static_cast<std::uint32_t>(m_out.table.count());
        m_out.table.entries.push_back({PartitionLabel(index, fs), fs, start, end, index});
    }

    bool listWholeVolume(std::uint64_t start, std::span<const std::byte> sector) {
        const FileSystem fs = RecogniseBootSector(sector);
        std::uint64_t size = 0;
        if (fs == FileSystem::Ntfs) {
            size = ParseNtfsBootSector(sector).value_or(NtfsBootSector{}).totalSectors;
        } else if (fs != FileSystem::Unknown) {
            size = ParseFatBootSector(sector).value_or(FatBootSector{}).totalSectors();
        }
        // Texts without a size are more likely stray bytes of boot code than a volume.
        if (size == 0) {
            return false;
        }
        // run reaches this point only with start below m_diskEnd, so room is positive. A boot
        // sector claiming 2,000,000 sectors at start 0 of a 1,500,000-sector disk ends at
        // 1,500,000.
        const std::uint64_t room = m_diskEnd - start;
        record(fs, start, start + std::min(size, room));
        return true;
    }

    // Logical starts are relative to the record that holds them, while the link to the next record
    // is relative to `base`. The walk stops after 4096 records or once the table is full.
    void walkExtendedRecords(std::uint64_t base) {
        std::set<std::uint64_t> visited;
        std::uint64_t current = base;
        while (!full() && visited.size() < kMaxExtendedRecords) {
            // A link out of the disk or back to a record already read is damage: the walk
            // ends rather than reading garbage or going round for ever.
            if (current >= m_diskEnd || !visited.insert(current).second) {
                return;
            }
            Sector ebr{};
            if (!read(current, ebr, "an extended boot record") || !HasBootSignature(ebr)) {
                return;
            }
            std::optional<std::uint64_t> next;
            // Only the first two slots of an extended record are used.
            for (std::size_t i = 0; i < 2; ++i) {
                const TableEntry entry = ReadTableEntry(ebr, i);
                if (entry.type == 0) {
                    continue;
                }
                if (entry.type == kDynamicDiskType) {
                    m_out.dynamicDisk = true;
                }
                const std::uint64_t offset = std::uint64_t{entry.firstSector} * m_scale;
                if (IsExtended(entry.type)) {
                    // This continues rather than breaks, so a logical slot after the link in the
                    // same record is still listed.
                    next = base + offset;
                    continue;
                }
                const std::uint64_t start = current + offset;
                // A logical partition that starts past the disk end is skipped, but its record's
                // link is still followed.
                if (start >= m_diskEnd) {
                    continue;
                }
                Sector boot{};
                FileSystem fs = FileSystem::Unknown;
                if (read(start, boot, "the first sector of a logical partition")) {
                    fs = RecogniseBootSector(boot);
                }
                if (fs == FileSystem::Unknown) {
                    fs = FileSystemFromTypeByte(entry.type);
                }
                record(fs, start, start + std::uint64_t{entry.sectorCount} * m_scale);
            }
            if (!next) {
                return;
            }
            current = *next;
        }
    }

    // Reads the entry array that the header names. When any header field fails the checks, it uses
    // LBA 2 with 128 entries of 128 bytes instead.
    void listGpt(std::span<const std::byte> header) {
        base::LeReader in(header);
        std::uint64_t entriesLba = in.u64(kGptEntriesLba);
        std::uint32_t count = in.u32(kGptEntryCount);
        std::uint32_t entrySize = in.u32(kGptEntrySize);
        // entriesLba is compared with the disk size in device sectors, because it is scaled only
        // when it is read.
        const bool plausible = in.ok() && entriesLba != 0 && count != 0 &&
                               entrySize >= kMinGptEntrySize && entrySize <= kMaxGptEntrySize &&
                               entrySize % 8 == 0 &&
                               std::uint64_t{count} * entrySize <= kMaxGptArrayBytes &&
                               entriesLba < m_diskEnd / m_scale;
        if (!plausible) {
            entriesLba = kDefaultGptEntriesLba;
            count = kDefaultGptEntryCount;
            entrySize = kMinGptEntrySize;
        }
        const std::uint64_t arrayBytes = std::uint64_t{count} * entrySize;
        // The array is read whole, rounded up to whole 512-byte sectors: 128 entries of 128 bytes
        // are 16384 bytes, or 32 sectors, while 3 entries of 128 bytes (384 bytes) read one
        // sector.
        std::vector<std::byte> array(static_cast<std::size_t>(
            (arrayBytes + disk::kSectorSize - 1) / disk::kSectorSize * disk::kSectorSize));
        if (!read(entriesLba * m_scale, array, "the GUID partition entries")) {
            return;
        }
        const std::span<const std::byte> entries(array);
        for (std::uint32_t k = 0; k < count; ++k) {
            const auto entry = entries.subspan(std::size_t{k} * entrySize, entrySize);
            const auto type = entry.subspan(kGptEntryTypeGuid, kGuidSize);
            // The dynamic-disk type is checked before the full() test, so the flag is set even by
            // entries past the cap.
            if (GuidIs(type, kDynamicDiskDataType)) {
                m_out.dynamicDisk = true;
            }
            if (full()) {
                continue;
            }
            // Deleted slots are all zero; a partition after one is listed all the same.
            if (GuidIsZero(type) || GuidIs(type, kMicrosoftReservedType)) {
                continue;
            }
            base::LeReader fields(entry);
            const std::uint64_t first = fields.u64(kGptEntryFirstLba);
            const std::uint64_t last = fields.u64(kGptEntryLastLba);
            // Entries the reader could not read, entries ending at LBA 0, entries running
            // backwards and entries reaching past the disk are skipped.
            if (!fields.ok() || last == 0 || first > last || last >= m_diskEnd / m_scale) {
                continue;
            }
            const std::uint64_t start = first * m_scale;
            Sector boot{};
            if (read(start, boot, "the first sector of a GPT partition")) {
                // GPT entries keep their last sector: last LBA 3 at scale 8 gives (3 + 1) * 8 - 1
                // = 31. No type-based fallback applies here, so an unreadable or unrecognised
                // first sector lists nothing.
                record(RecogniseBootSector(boot), start, (last + 1) * m_scale - 1);
            }
        }
    }

    disk::SectorReader& m_reader;
    std::uint64_t m_diskEnd;
    std::uint64_t m_scale;
    PartitionListing m_out;
};

}  // namespace

// Linear search that returns the first entry with the label. The pointer is invalidated if
// `entries` reallocates.
const PartitionEntry* PartitionTable::findByLabel(const std::string& label) const {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const PartitionEntry& e) { return e.label == label; });
    return it == entries.end() ? nullptr : &*it;
}

// The number is index + 1 computed in 64 bits, so index 2 gives "Partition - 3" and the largest
// index does not wrap to 0.
std::string PartitionLabel(std::uint32_t index, FileSystem fs) {
    return "Partition - " + std::to_string(std::uint64_t{index} + 1) + " ( " +
           std::string(FileSystemName(fs)) + " )";
}

// Each call builds a fresh Lister, so no state carries over from one listing to the next.
PartitionListing ListDiskPartitions(disk::SectorReader& reader, std::uint64_t tableSector,
                                    std::uint64_t diskEnd, std::uint32_t bytesPerSector) {
    return Lister(reader, diskEnd, bytesPerSector).run(tableSector);
}

}  // namespace engine::partition
