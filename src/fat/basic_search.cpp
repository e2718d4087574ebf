/*
 * Rebuilds a FAT volume's folder tree by scanning its data area for clusters that begin with a
 * folder's "." and ".." entries. run takes the geometry from the request or searches for it, then
 * reads whole-cluster batches and records each folder as a pending row keyed by cluster with its
 * parent's cluster. Afterwards it resolves the rows, names the root's child folders and places
 * every row in the results tree. One scan object holds all state for a single run and fills the
 * borrowed outcome.
 */
#include "fat/basic_search.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "fat/directory_entry.h"
#include "fat/folder_entries.h"
#include "platform/local_time.h"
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
        // The tree is cleared before the geometry is known, so a failed search leaves an empty
        // tree and not the previous results.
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
            // Without geometry nothing is scanned and geometryFound is not set. A stop is recorded
            // as such; any other failure is told through the prompter when one is given.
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
        m_observer.stage("Searching Lost Directories. Please wait...");
        resolveOrphans();
        m_observer.stage("Storing Directory Information. Please wait...");
        buildTree();
        m_out.folders = m_tree.folderRecordCount();
    }

private:
    static std::uint16_t TimeNow() {
        const platform::TimeOfDay now = platform::LocalTimeOfDay();
        return results::PackDosTime(now.hour, now.minute, now.second);
    }

    void reportProgress(std::uint64_t done, bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (force || now - m_lastProgress >= std::chrono::milliseconds(100)) {
            m_lastProgress = now;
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
        if (fat32 && parent == m_out.volume.params.RootStartSec) {
            parent = kFatRootKey;
        }
        // Each row gets the provisional name "DIR<row>", so the first folder found, after row 0,
        // is "DIR1". Its date and time come from its "." entry.
        m_rows.push_back({"DIR" + std::to_string(m_rows.size()), *own, parent, dot->date, dot->time,
                          0, false, false});
    }

    void scan() {
        const FatVolume& v = m_out.volume;
        const std::uint64_t spc = v.sectorsPerCluster();
        // Row 0 is Miscellaneous under the root, stamped with the request's time or the current
        // one. It exists even when no cluster is scanned.
        m_rows.push_back({std::string(results::kMiscellaneousName), MiscellaneousKey, kFatRootKey,
                          0, m_request.miscellaneousTime.value_or(TimeNow()), 0, false, false});
        const std::uint64_t dataStart = v.clusterSector(2);
        const std::uint64_t end = v.endSector;
        // Progress counts from the volume's first sector, so the sectors before cluster 2 are
        // reported as done at the start.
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
                // Cluster 2 starts at the data start: with data at 16384 and 8 sectors per
                // cluster, sector 16400 is cluster 4.
                const std::uint64_t cluster = (lba + at - dataStart) / spc + 2;
                // Larger numbers would not fit the 32-bit clusters the rows hold, so the rest of
                // the batch is skipped.
                if (cluster > 0xFFFFFFFFull) {
                    break;
                }
                auto sector = bytes.subspan(at * disk::kSectorSize, disk::kSectorSize);
                if (!whole) {
                    // One bad sector must not cost a whole batch: only the first sector of each
                    // cluster matters, so it alone is read again.
                    disk::ReadError error;
                    if (!m_reader.read(lba + at, sector, &error)) {
                        // Every unreadable cluster is counted, but only the first one's sector and
                        // message are kept.
                        if (m_out.unreadableClusters++ == 0) {
                            m_out.firstUnreadableSector = error.sector;
                            m_out.firstReadError = error.message;
                        }
                        continue;
                    }
                }
                look(cluster, sector);
            }
            lba += count;
            // This is set after each batch, so after a stop it reflects the last whole batch read.
            m_out.sectorsScanned = lba - v.startSector;
            reportProgress(m_out.sectorsScanned, false);
        }
        reportProgress(m_out.sectorsScanned, true);
    }

    void resolveOrphans() {
        m_observer.progress(0, m_rows.size());
        // Runs on the full row list before any naming; the progress goes from 0 to every row.
        results::ResolveOrphans(m_tree, m_rows, kFatRootKey);
        m_observer.progress(m_rows.size(), m_rows.size());
    }

    // The names of the folders under the root come from the root folder's entries; the others
    // are named when their parent is listed.
    void nameRootFolders() {
        const FolderEntries root = ReadFolderEntries(m_reader, m_out.volume, kFatRootKey);
        const auto names = ChildFolderNames(root, m_out.volume.fat32);
        for (PendingFolder& row : m_rows) {
            // Only folders directly under the root are named here, and Miscellaneous keeps its
            // name. A folder missing from the root's entries keeps "DIR<n>".
            if (row.parent != kFatRootKey || row.key == MiscellaneousKey) {
                continue;
            }
            if (const auto found = names.find(row.key); found != names.end()) {
                row.name = found->second.name;
                row.deleted = found->second.deleted;
            }
        }
    }

    void buildTree() {
        nameRootFolders();
        const std::size_t rows = m_rows.size();
        // The callback lets placement look up the Miscellaneous node by its key when it needs it.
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
    std::chrono::steady_clock::time_point m_lastProgress;
};

}  // namespace

FatSearchOutcome RunFatBasicSearch(disk::SectorReader& reader, const FatSearchRequest& request,
                                   results::ResultsTree& tree, ScanObserver& observer,
                                   std::stop_token stop) {
    FatSearchOutcome outcome;
    // Each call builds a fresh scan object that fills the outcome by reference, so nothing carries
    // over between searches.
    DirectoryScan(reader, request, tree, observer, std::move(stop), outcome).run();
    return outcome;
}

}  // namespace engine::fat
