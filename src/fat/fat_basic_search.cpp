#include "fat/fat_basic_search.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "base/progress_throttle.h"
#include "fat/directory_entry.h"
#include "fat/fat_folder_listing.h"
#include "fat/folder_entries.h"
#include "results/date_time_text.h"
#include "results/pending_folders.h"

namespace engine::fat {
namespace {

using results::MiscellaneousKey;
using results::PendingFolder;

class DirectoryScan {
public:
    DirectoryScan(disk::SectorReader& reader, const FatSearchRequest& request,
                  results::ResultsTree& tree, ScanObserver& observer, std::stop_token stop,
                  FatSearchOutcome& outcome)
        : m_reader(reader),
          m_request(request),
          m_tree(tree),
          m_observer(observer),
          m_stop(std::move(stop)),
          m_out(outcome) {}

    void run() {
        m_tree.clear();
        m_tree.ensureRoot();
        const partition::PartitionParams& p = m_request.partition;
        const bool fat32 = p.fileSystem == partition::FileSystem::Fat32;
        std::optional<partition::FatParams> geometry;
        if (m_request.geometryComputed) {
            geometry = p.fat;
        } else {
            geometry =
                FindFatGeometry(m_reader, p.startSector, p.endSector, fat32, m_observer, m_stop);
            m_out.geometryRebuilt = geometry.has_value();
            if (!geometry) {
                if (m_stop.stop_requested()) {
                    m_out.end = ScanEnd::Stopped;
                } else if (m_request.prompter != nullptr) {
                    m_request.prompter->inform(kGeometryFailureText);
                }
                return;
            }
        }
        m_out.geometryFound = true;
        m_out.volume =
            MakeFatVolume(fat32, p.startSector, p.endSector, *geometry, m_reader.sectorCount());
        scan();
        m_observer.stage(kSearchingDirectoriesStage);
        keepUnreadableFolders();
        countMissing();
        resolveOrphans();
        m_observer.stage(kStoringDirectoriesStage);
        buildTree();
        m_out.folders = m_tree.folderRecordCount();
    }

private:
    void reportProgress(std::uint64_t done, bool force) {
        if (m_progressThrottle.due(force)) {
            m_observer.progress(done, m_out.totalSectors);
        }
    }

    // Takes the cluster whose first sector is `sector` as a folder when its "." entry names it.
    void look(std::uint64_t cluster, std::span<const std::byte> sector) {
        const bool fat32 = m_out.volume.fat32;
        const auto own = FolderStartCluster(sector, fat32);
        if (!own || *own != cluster) {
            return;  // not a folder, or a stale copy of a folder that has moved
        }
        const auto dot = ParseDirEntry(sector, fat32);
        const auto dotDot = ParseDirEntry(sector.subspan(kDirEntrySize), fat32);
        std::uint32_t parent = dotDot->firstCluster;
        // Some formatters let ".." name the FAT32 root by its cluster instead of 0.
        if (fat32 && parent == m_out.volume.params.rootStart) {
            parent = kFatRootKey;
        }
        m_rows.push_back({"DIR" + std::to_string(m_rows.size()), *own, parent, dot->date, dot->time,
                          0, false, false});
    }

    void scan() {
        const FatVolume& v = m_out.volume;
        const std::uint64_t spc = v.sectorsPerCluster();
        m_rows.push_back({std::string(results::kMiscellaneousName), MiscellaneousKey, kFatRootKey,
                          0, m_request.miscellaneousTime, 0, false, false});
        const std::uint64_t dataStart = v.clusterSector(2);
        const std::uint64_t end = v.endSector;
        m_out.totalSectors = end > v.startSector ? end - v.startSector : 0;
        m_observer.stage("sectors scanned of total " + std::to_string(m_out.totalSectors));
        if (spc == 0 || dataStart >= end || dataStart < v.startSector) {
            return;
        }
        // Whole clusters per batch, so that each batch begins with a cluster's first sector.
        const std::uint64_t batch =
            std::max<std::uint64_t>(spc, m_request.batchSectors / spc * spc);
        std::vector<std::byte> buffer(batch * disk::kSectorSize);
        reportProgress(dataStart - v.startSector, true);
        for (std::uint64_t lba = dataStart; lba < end;) {
            if (m_stop.stop_requested()) {
                m_out.end = ScanEnd::Stopped;
                break;
            }
            const std::uint64_t count = std::min(batch, end - lba);
            const auto bytes = std::span(buffer).first(count * disk::kSectorSize);
            const bool whole = m_reader.read(lba, bytes);
            for (std::uint64_t at = 0; at < count; at += spc) {
                const std::uint64_t cluster = (lba + at - dataStart) / spc + 2;
                if (cluster > 0xFFFFFFFFull) {
                    break;
                }
                auto sector = bytes.subspan(at * disk::kSectorSize, disk::kSectorSize);
                if (!whole) {
                    // One bad sector must not cost a whole batch: only the first sector of each
                    // cluster matters, so it alone is read again.
                    disk::ReadError error;
                    if (!m_reader.read(lba + at, sector, &error)) {
                        m_unreadable.push_back({static_cast<std::uint32_t>(cluster), lba + at});
                        continue;
                    }
                }
                look(cluster, sector);
            }
            lba += count;
            m_out.sectorsScanned = lba - v.startSector;
            reportProgress(m_out.sectorsScanned, false);
        }
        reportProgress(m_out.sectorsScanned, true);
        if (m_out.end != ScanEnd::Stopped) {
            countClustersPastTheSource();
        }
    }

    // A source cut short (a truncated image, a device smaller than its partition table says)
    // loses the clusters past its end: they count as unreadable, with the reader's own error
    // for the first sector past the end, rather than as clusters that hold no folder.
    void countClustersPastTheSource() {
        const FatVolume& v = m_out.volume;
        if (v.partitionClusterCount <= v.clusterCount) {
            return;
        }
        std::vector<std::byte> sector(disk::kSectorSize);
        disk::ReadError error;
        const std::uint64_t first =
            std::max(v.endSector, v.clusterSector(std::uint64_t{v.clusterCount} + 2));
        if (m_reader.read(first, sector, &error)) {
            error.sector = first;
            error.message = "sector " + std::to_string(first) + " lies past the end of the source";
        }
        m_pastTheEnd = v.partitionClusterCount - v.clusterCount;
        m_pastTheEndSector = first;
        m_pastTheEndError = error.message;
    }

    // Why `sector` could not be read, asked of the reader again: only the few sectors reported
    // need their messages, not every one of a large unreadable stretch.
    std::string readErrorAt(std::uint64_t sector) {
        std::vector<std::byte> buffer(disk::kSectorSize);
        disk::ReadError error;
        if (m_reader.read(sector, buffer, &error)) {
            return "sector " + std::to_string(sector) + " could not be read at first";
        }
        return error.message;
    }

    // A folder whose first cluster could not be read is known from the entry that names it in
    // its parent: it is kept under that name, so that the entries its other clusters hold are
    // not lost with it. Folders kept so are searched too, for lost folders below them.
    void keepUnreadableFolders() {
        if (m_unreadable.empty()) {
            return;
        }
        // In cluster order, as the scan met them.
        const auto lost = [this](std::uint32_t cluster) {
            return std::binary_search(
                m_unreadable.begin(), m_unreadable.end(), Unreadable{cluster, 0},
                [](const Unreadable& a, const Unreadable& b) { return a.cluster < b.cluster; });
        };
        std::unordered_map<std::uint32_t, std::size_t> kept;  // cluster -> m_rows index
        std::vector<std::uint32_t> folders{kFatRootKey};
        for (const PendingFolder& row : m_rows) {
            if (row.key != MiscellaneousKey) {
                folders.push_back(row.key);
            }
        }
        const bool fat32 = m_out.volume.fat32;
        // Each folder is read once: a kept folder is queued only when first kept.
        for (std::size_t i = 0; i < folders.size() && !m_stop.stop_requested(); ++i) {
            const std::uint32_t parent = folders[i];
            const FolderEntries entries = ReadFolderEntries(m_reader, m_out.volume, parent);
            ForEachEntry(entries, fat32, [&](std::size_t index, const FatDirEntry& entry) {
                if (entry.isLongName() || !entry.isFolder() || entry.isVolumeLabel() ||
                    entry.isDot() || entry.isDotDot() || !lost(entry.firstCluster) ||
                    !IsValidShortName(ShortNameBytes(entry))) {
                    return;
                }
                PendingFolder row{DisplayName(entries.bytes, index, entry, fat32),
                                  entry.firstCluster,
                                  parent,
                                  entry.date,
                                  entry.time,
                                  0,
                                  entry.deleted(),
                                  false};
                const auto found = kept.find(entry.firstCluster);
                if (found == kept.end()) {
                    kept.emplace(entry.firstCluster, m_rows.size());
                    m_rows.push_back(std::move(row));
                    folders.push_back(entry.firstCluster);
                } else if (m_rows[found->second].deleted && !entry.deleted()) {
                    // A live entry wins: the cluster was reused after the deleted one went.
                    m_rows[found->second] = std::move(row);
                }
            });
        }
        // The kept folders' clusters are reported as such; the others stay missing.
        std::vector<Unreadable> missing;
        for (const Unreadable& u : m_unreadable) {
            const auto found = kept.find(u.cluster);
            if (found == kept.end()) {
                missing.push_back(u);
            } else if (m_out.keptFolders++ == 0) {
                m_out.firstKeptFolder = m_rows[found->second].name;
                m_out.firstKeptSector = u.sector;
                m_out.firstKeptError = readErrorAt(u.sector);
            }
        }
        m_unreadable = std::move(missing);
    }

    void countMissing() {
        if (!m_unreadable.empty()) {
            m_out.firstUnreadableSector = m_unreadable.front().sector;
            m_out.firstReadError = readErrorAt(m_unreadable.front().sector);
        } else if (m_pastTheEnd > 0) {
            m_out.firstUnreadableSector = m_pastTheEndSector;
            m_out.firstReadError = m_pastTheEndError;
        }
        m_out.unreadableClusters = m_unreadable.size() + m_pastTheEnd;
    }

    void resolveOrphans() {
        m_observer.progress(0, m_rows.size());
        results::ResolveOrphans(m_tree, m_rows, kFatRootKey);
        m_observer.progress(m_rows.size(), m_rows.size());
    }

    // The names of the folders under the root come from the root folder's entries; the others
    // are named when their parent is listed.
    void buildTree() {
        NameRootFolderRows(m_reader, m_out.volume, m_rows);
        const std::size_t rows = m_rows.size();
        results::PlacePendingFolders(m_tree, m_rows, kFatRootKey,
                                     [this] { return m_tree.findKey(MiscellaneousKey); });
        m_tree.expand(m_tree.root());
        m_observer.progress(rows, rows);
    }

    disk::SectorReader& m_reader;
    const FatSearchRequest& m_request;
    results::ResultsTree& m_tree;
    ScanObserver& m_observer;
    std::stop_token m_stop;
    FatSearchOutcome& m_out;
    std::vector<PendingFolder> m_rows;  // the folders found, row 0 "QVK_Miscellaneous"
    // Clusters whose first sector could not be read, in disk order.
    struct Unreadable {
        std::uint32_t cluster = 0;
        std::uint64_t sector = 0;
    };
    std::vector<Unreadable> m_unreadable;
    std::uint64_t m_pastTheEnd = 0;  // clusters past the end of the source
    std::uint64_t m_pastTheEndSector = 0;
    std::string m_pastTheEndError;
    base::ProgressThrottle m_progressThrottle;
};

}  // namespace

FatSearchOutcome RunFatBasicSearch(disk::SectorReader& reader, const FatSearchRequest& request,
                                   results::ResultsTree& tree, ScanObserver& observer,
                                   std::stop_token stop) {
    FatSearchOutcome outcome;
    DirectoryScan(reader, request, tree, observer, std::move(stop), outcome).run();
    return outcome;
}

}  // namespace engine::fat
