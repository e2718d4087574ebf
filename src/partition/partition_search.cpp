/*
 * Searches a disk or a drive for volumes by looking for boot signatures in its sectors. Each
 * marked sector goes to ExamineBootSector, and volumes not yet known are recorded. DiskSearch
 * appends new PartitionEntry values to the caller's PartitionTable. In standard mode it walks
 * cylinders of a 255-head, 63-sector geometry and tests a few candidate sectors per cylinder; in
 * advanced mode it reads every sector in batches. Its finish step may compute the geometry of the
 * first find, or add a partition guessed from a selected range. DriveSearch reads a drive in
 * batches and appends FoundPartitionRow rows numbered per drive key. Both searches poll the stop
 * token and report throttled progress to the observer. The public entry points open the device
 * before running them.
 */
#include "partition/partition_search.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/progress_throttle.h"

namespace engine::partition {
namespace {

using Sector = std::array<std::byte, disk::kSectorSize>;

// The converted geometry that standard mode walks when the reported one has no heads or sectors,
// or a track length other than 63.
constexpr std::uint32_t kConvertedHeads = 255;
constexpr std::uint32_t kConvertedSectorsPerTrack = 63;
constexpr std::uint64_t kSectorsPerConvertedCylinder = 16065;  // 255 x 63
// Drives whose end is below this many sectors have an oversized NTFS volume's sector count clipped
// to the drive in the found list.
constexpr std::uint64_t kNtfsClipBelow = 1ull << 32;

// Example: found 3, "Disk", "1" gives "Found 3 more partitions in selected Disk ( Disk - 1 )".
std::string EndMessage(std::uint32_t found, const std::string& what, const std::string& which) {
    if (found == 0) {
        return "No more partitions found in selected " + what + " ( " + what + " - " + which + " )";
    }
    return "Found " + std::to_string(found) + " more partitions in selected " + what + " ( " +
           what + " - " + which + " )";
}

// Example: 2 sectors in 1 cylinder, the first at 77, gives "2 sectors could not be read in 1
// cylinder; the first, sector 77: " followed by its error. A cylinder count of 0 drops the " in
// ..." part.
std::string UnreadableText(const disk::UnreadableSectors& unreadable, std::uint64_t cylinders) {
    if (unreadable.count == 0) {
        return {};
    }
    std::string text = std::to_string(unreadable.count) +
                       (unreadable.count == 1 ? " sector" : " sectors") + " could not be read";
    if (cylinders != 0) {
        text += " in " + std::to_string(cylinders) + (cylinders == 1 ? " cylinder" : " cylinders");
    }
    return text + "; the first, sector " + std::to_string(unreadable.first) + ": " +
           unreadable.firstError;
}

// Uses the caller's opener when one is set, otherwise DeviceReader::open with the sequential flag.
// The error text is the reader's message, or OpenErrorText of the errno when the message is empty.
std::unique_ptr<disk::SectorReader> Open(const disk::OpenDeviceFn& open, const std::string& path,
                                         bool sequential, std::string& openError) {
    disk::ReadError error;
    std::unique_ptr<disk::SectorReader> reader =
        open ? open(path, &error) : disk::DeviceReader::open(path, &error, sequential);
    if (!reader) {
        openError = error.message.empty() ? disk::OpenErrorText(path, error.errnum) : error.message;
    }
    return reader;
}

// One disk search run. It holds references to the caller's reader, request, table and observer, so
// those must outlive run().
class DiskSearch {
public:
    DiskSearch(disk::SectorReader& reader, const DiskSearchRequest& request, PartitionTable& table,
               PartitionSearchObserver& observer, std::stop_token stop)
        : m_reader(reader),
          m_request(request),
          m_table(table),
          m_observer(observer),
          m_stop(std::move(stop)),
          m_total(std::min(request.totalSectors.value_or(reader.sectorCount()),
                           reader.sectorCount())) {}

    DiskSearchResult run() {
        // A table that is already full gets no scan, but finish() still builds the end message.
        if (m_table.count() >= kMaxPartitionsPerDisk) {
            m_out.tableFull = true;
        } else if (m_request.mode == DiskSearchMode::Advanced) {
            advanced();
        } else {
            standard();
        }
        finish();
        return std::move(m_out);
    }

private:
    // The scan ends once the table is full, or once an automatic search has its first find.
    bool done() const { return m_out.tableFull || (m_request.automatic && !m_out.finds.empty()); }

    bool stopRequested() {
        if (m_stop.stop_requested()) {
            // Recorded in the result so the caller can tell a stopped search from one that ran to
            // the end.
            m_out.end = ScanEnd::Stopped;
            return true;
        }
        return false;
    }

    void standard() {
        // The walk always uses 255 x 63 cylinders or the reported heads with 63 sectors, clamped
        // to the disk; see SearchGeometry.
        const DiskGeometry g = SearchGeometry(m_request.geometry, m_total);
        m_out.cylinders = g.cylinders;
        const std::uint64_t perCylinder = std::uint64_t{g.heads} * g.sectorsPerTrack;
        m_throttle.due(true);
        m_observer.progress(0, g.cylinders);
        for (std::uint64_t c = 0; c < g.cylinders && !done(); ++c) {
            if (stopRequested()) {
                return;
            }
            const std::uint64_t first = c * perCylinder;
            // The last cylinder reaches to the end of the disk, so that the 1 MiB boundaries of
            // a disk that is not a whole number of cylinders are tested too.
            const std::uint64_t last = c + 1 == g.cylinders ? m_total : first + perCylinder;
            // Candidate A is head 1, sector 1 of the cylinder, one track past its first sector.
            // Example: cylinder 2 starts at 32130, so A is 32193.
            standardCylinder(first, last, first + g.sectorsPerTrack);
            // The argument is true only for the last cylinder.
            if (m_throttle.due(c + 1 == g.cylinders)) {
                m_observer.progress(c + 1, g.cylinders);
            }
        }
    }

    // Candidate A (head 1, sector 1), then B (head 0) when A has no boot signature, then every
    // 1 MiB boundary of [first, last); what they hold is tested in the order of the sectors.
    void standardCylinder(std::uint64_t first, std::uint64_t last, std::uint64_t headOne) {
        std::vector<std::pair<std::uint64_t, Sector>> marked;
        bool failed = false;
        // Reads and tests one sector, keeping it when it has a boot signature. A sector past
        // m_total is skipped without being read or counted.
        const auto test = [&](std::uint64_t lba) {
            if (lba >= m_total) {
                return false;
            }
            Sector sector{};
            disk::ReadError error;
            ++m_out.sectorsRead;
            if (!m_reader.read(lba, sector, &error)) {
                // A failed read is noted, with its error, for the end report and marks the whole
                // cylinder as unreadable.
                m_out.unreadable.note(lba, error.message);
                failed = true;
                return false;
            }
            if (!HasBootSignatureFast(sector)) {
                return false;
            }
            marked.emplace_back(lba, sector);
            return true;
        };
        if (!test(headOne)) {
            test(first);
        }
        // Rounds `first` up to the next multiple of kAlignmentSectors and steps by it until
        // `last`.
        for (std::uint64_t lba =
                 (first + kAlignmentSectors - 1) / kAlignmentSectors * kAlignmentSectors;
             lba < last; lba += kAlignmentSectors) {
            // Both candidates are skipped here so no sector is read twice, even when `first` was
            // not tested because A had a signature.
            if (lba != headOne && lba != first) {
                test(lba);
            }
        }
        if (failed) {
            ++m_out.unreadableCylinders;
        }
        // Candidate A can be marked before `first`, and the boundaries come after both, so sorting
        // puts the finds in disk order.
        std::sort(marked.begin(), marked.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [lba, sector] : marked) {
            if (done()) {
                return;
            }
            consider(lba, sector);
        }
    }

    void advanced() {
        // The whole range [0, m_total) is read in batches of kAdvancedBatchSectors.
        disk::RangeBatches batches(m_reader, 0, m_total, kAdvancedBatchSectors);
        m_throttle.due(true);
        m_observer.progress(0, m_total);
        disk::RangeBatch batch;
        while (!done()) {
            if (stopRequested() || !batches.next(batch)) {
                break;
            }
            // A batch counts all its sectors as read, unreadable ones included.
            m_out.sectorsRead += batch.sectors;
            for (std::uint32_t i = 0; i < batch.sectors && !done(); ++i) {
                const auto sector = batch.sector(i);
                if (batch.readable(i) && HasBootSignatureFast(sector)) {
                    consider(batch.first + i, sector);
                }
            }
            // The argument is true only once the batches have reached m_total.
            if (m_throttle.due(batches.position() >= m_total)) {
                m_observer.progress(batches.position(), m_total);
            }
        }
        // The batches gather the unreadable sectors themselves, so they replace the result's
        // record at the end.
        m_out.unreadable = batches.unreadable();
    }

    void consider(std::uint64_t lba, std::span<const std::byte> sector) {
        const std::optional<FoundVolume> v =
            ExamineBootSector(m_reader, lba, sector, BootTestOrder::Disk);
        if (!v) {
            return;
        }
        // A volume already listed: by its table entry (whose end differs from the boot
        // sector's count by one sector either way), an earlier find, or its own backup copy.
        const bool listed =
            std::any_of(m_table.entries.begin(), m_table.entries.end(), [&](const auto& e) {
                return e.startSector == v->startSector && e.fileSystem == v->fileSystem;
            });
        if (listed) {
            return;
        }
        // The table can fill during the scan; tableFull then ends it through done().
        if (m_table.count() >= kMaxPartitionsPerDisk) {
            m_out.tableFull = true;
            return;
        }
        // The table's count before appending is both the label number and the entry's index, so
        // finds continue after existing entries.
        const auto index = static_cast<std::uint32_t>(m_table.count());
        PartitionEntry entry{PartitionLabel(index, v->fileSystem), v->fileSystem, v->startSector,
                             v->startSector + v->sectors, index};
        m_table.entries.push_back(entry);
        m_out.finds.push_back(entry);
        m_observer.partitionFound(entry);
    }

    void finish() {
        // Only the first find is computed. `selected` is filled even when the computation fails,
        // and selectedComputed and selectedWhy say whether and why.
        if (m_request.automatic && !m_out.finds.empty()) {
            const PartitionEntry& first = m_out.finds.front();
            PartitionParams params;
            params.fileSystem = first.fileSystem;
            params.startSector = first.startSector;
            params.endSector = first.endSector;
            m_out.selectedComputed = ComputePartitionParams(m_reader, params, &m_out.selectedWhy);
            m_out.selected = params;
        }
        // When the search leaves the table empty and a range was selected, that range becomes the
        // table's only entry, with a file system guessed from its size.
        if (m_table.entries.empty() && m_request.selectedRange) {
            m_out.rangePartition = RangePartition(*m_request.selectedRange);
            m_table.entries.push_back(*m_out.rangePartition);
        }
        m_out.endMessage = DiskSearchEndMessage(static_cast<std::uint32_t>(m_out.finds.size()),
                                                m_request.diskNumber);
        m_out.unreadableText = UnreadableText(m_out.unreadable, m_out.unreadableCylinders);
    }

    disk::SectorReader& m_reader;
    const DiskSearchRequest& m_request;
    PartitionTable& m_table;
    PartitionSearchObserver& m_observer;
    std::stop_token m_stop;
    std::uint64_t m_total;
    base::ProgressThrottle m_throttle;
    DiskSearchResult m_out;
};

class DriveSearch {
public:
    DriveSearch(disk::SectorReader& reader, const DriveSearchRequest& request,
                std::vector<FoundPartitionRow>& rows, PartitionSearchObserver& observer,
                std::stop_token stop)
        : m_reader(reader),
          m_request(request),
          m_rows(rows),
          m_observer(observer),
          m_stop(std::move(stop)),
          m_key(DriveKey(request.devicePath)),
          m_end(request.endSector.value_or(reader.sectorCount())) {}

    DriveSearchResult run() {
        // Rows from index firstNewRow on are this run's finds.
        m_out.firstNewRow = m_rows.size();
        m_out.endSector = m_end;
        disk::RangeBatches batches(m_reader, 0, m_end, kDriveBatchSectors);
        m_throttle.due(true);
        m_observer.progress(0, m_end);
        disk::RangeBatch batch;
        // The stop token and the result's end field go to next(), which ends the loop.
        while (batches.next(batch, m_stop, m_out.end)) {
            for (std::uint32_t i = 0; i < batch.sectors; ++i) {
                const std::uint64_t lba = batch.first + i;
                // The batch is read whole where it reaches past E; those sectors are not E's.
                if (lba >= m_end) {
                    break;
                }
                const auto sector = batch.sector(i);
                if (batch.readable(i) && HasBootSignatureFast(sector)) {
                    consider(lba, sector);
                }
            }
            if (m_throttle.due(batches.position() >= batches.end())) {
                // Clipped to m_end, because the last batch may reach past it.
                m_observer.progress(std::min(batches.position(), m_end), m_end);
            }
        }
        m_out.unreadable = batches.unreadable();
        m_out.endMessage = DriveSearchEndMessage(m_out.found, m_request.devicePath);
        m_out.unreadableText = UnreadableText(m_out.unreadable, 0);
        return std::move(m_out);
    }

private:
    void consider(std::uint64_t lba, std::span<const std::byte> sector) {
        const std::optional<FoundVolume> v =
            ExamineBootSector(m_reader, lba, sector, BootTestOrder::Drive);
        if (!v) {
            return;
        }
        std::uint32_t drivesRows = 0;
        // Only rows of this drive's key are counted, and a row with the same file system and start
        // ends the call, so a volume is listed once per drive.
        for (const FoundPartitionRow& row : m_rows) {
            if (row.driveKey != m_key) {
                continue;
            }
            if (row.fileSystem == v->fileSystem && row.startSector == v->startSector) {
                return;
            }
            ++drivesRows;
        }
        std::uint64_t sectors = v->sectors;
        // A volume that claims more than the drive holds, on a drive whose end fits 32 bits,
        // is listed up to the drive's size.
        if (v->fileSystem == FileSystem::Ntfs && m_end < kNtfsClipBelow && sectors > m_end) {
            sectors = m_end;
        }
        // The number is one more than this drive's earlier rows, so the drive's first find is 1.
        m_rows.push_back(MakeFoundPartitionRow(*v, m_key, drivesRows + 1, sectors));
        ++m_out.found;
        m_observer.rowFound(m_rows.back());
    }

    disk::SectorReader& m_reader;
    const DriveSearchRequest& m_request;
    std::vector<FoundPartitionRow>& m_rows;
    PartitionSearchObserver& m_observer;
    std::stop_token m_stop;
    std::string m_key;
    std::uint64_t m_end;
    base::ProgressThrottle m_throttle;
    DriveSearchResult m_out;
};

}  // namespace

std::string_view DiskSearchModeName(DiskSearchMode mode) {
    return mode == DiskSearchMode::Advanced ? "Advanced Mode" : "Standard Mode";
}

DiskGeometry SearchGeometry(const DiskGeometry& disk, std::uint64_t totalSectors) {
    DiskGeometry g = disk;
    // Without usable heads or sectors per track, the cylinder count is the disk size in whole
    // 16065-sector cylinders.
    if (g.heads == 0 || g.sectorsPerTrack == 0) {
        g = {totalSectors / kSectorsPerConvertedCylinder, kConvertedHeads,
             kConvertedSectorsPerTrack};
    } else if (g.sectorsPerTrack != kConvertedSectorsPerTrack) {
        // 64 bits: cylinders x heads x sectors is the disk's size, which passes 2^32 at 2 TiB.
        g.cylinders = g.cylinders * g.heads * g.sectorsPerTrack / kSectorsPerConvertedCylinder;
        g.heads = kConvertedHeads;
        g.sectorsPerTrack = kConvertedSectorsPerTrack;
    }
    // A reported geometry may claim more cylinders than the disk holds, or none at all on a
    // disk smaller than one cylinder, whose sectors are then walked as one.
    const std::uint64_t perCylinder = std::uint64_t{g.heads} * g.sectorsPerTrack;
    const std::uint64_t onDisk = (totalSectors + perCylinder - 1) / perCylinder;
    // Example: 10000 sectors with no reported geometry give 0 cylinders from the division, but
    // onDisk is 1, so one cylinder is walked. An empty disk gets 0.
    g.cylinders = std::max<std::uint64_t>(std::min(g.cylinders, onDisk), totalSectors != 0 ? 1 : 0);
    return g;
}

DiskSearchResult SearchDiskPartitions(const DiskSearchRequest& request, PartitionTable& table,
                                      PartitionSearchObserver& observer, std::stop_token stop) {
    DiskSearchResult result;
    const auto reader = Open(request.openDevice, request.devicePath,
                             request.mode == DiskSearchMode::Advanced, result.openError);
    if (!reader) {
        // Only openError is set, so the caller sees no finds and no end message.
        return result;
    }
    return SearchDiskPartitions(*reader, request, table, observer, std::move(stop));
}

DiskSearchResult SearchDiskPartitions(disk::SectorReader& reader, const DiskSearchRequest& request,
                                      PartitionTable& table, PartitionSearchObserver& observer,
                                      std::stop_token stop) {
    return DiskSearch(reader, request, table, observer, std::move(stop)).run();
}

std::string DiskSearchEndMessage(std::uint32_t found, std::uint32_t diskNumber) {
    return EndMessage(found, "Disk", std::to_string(diskNumber));
}

PartitionEntry RangePartition(const SectorRange& range) {
    const FileSystem fs = GuessFileSystemBySize(range.start, range.end);
    // A range whose size suggests no file system is labelled "Unknown Partition"; otherwise it
    // gets label number 0.
    return {fs == FileSystem::Unknown ? "Unknown Partition" : PartitionLabel(0, fs), fs,
            range.start, range.end, 0};
}

DriveSearchResult SearchDrivePartitions(const DriveSearchRequest& request,
                                        std::vector<FoundPartitionRow>& rows,
                                        PartitionSearchObserver& observer, std::stop_token stop) {
    DriveSearchResult result;
    // Set before the open, so a failed open still tells the caller that no rows were added.
    result.firstNewRow = rows.size();
    const auto reader = Open(request.openDevice, request.devicePath, true, result.openError);
    if (!reader) {
        return result;
    }
    return SearchDrivePartitions(*reader, request, rows, observer, std::move(stop));
}

DriveSearchResult SearchDrivePartitions(disk::SectorReader& reader,
                                        const DriveSearchRequest& request,
                                        std::vector<FoundPartitionRow>& rows,
                                        PartitionSearchObserver& observer, std::stop_token stop) {
    return DriveSearch(reader, request, rows, observer, std::move(stop)).run();
}

std::string DriveSearchEndMessage(std::uint32_t found, const std::string& devicePath) {
    return EndMessage(found, "Drive", devicePath);
}

}  // namespace engine::partition
