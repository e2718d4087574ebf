#include "fat/fat_deep_search.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/progress_throttle.h"
#include "fat/directory_entry.h"
#include "fat/fat_folder_listing.h"
#include "fat/folder_entries.h"
#include "partition/boot_sector.h"
#include "results/pending_folders.h"

namespace engine::fat {
namespace {

using results::MiscellaneousKey;
using results::PendingFolder;

// A boot sector found in the range and the volume it describes.
struct BootCandidate {
    std::uint64_t sector = 0;
    bool fat32 = false;
    partition::FatParams params;
    std::uint64_t end = 0;  // the boot sector's sector count from `sector` on
};

// A sector that begins as a folder's first cluster does: "." and ".." entries.
struct DirectoryCluster {
    std::uint64_t sector = 0;
    std::uint32_t own = 0;     // the "." entry's cluster
    std::uint32_t parent = 0;  // the ".." entry's cluster
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint32_t volume = 0;  // the volume's number once assigned; 0 before
};

// A folder's unassigned partners tried per folder when pairing: a folder that pairs with none
// (a stale copy of a moved folder) must not cost a pass over every other one.
constexpr std::size_t kMaxPartners = 4096;
// FAT16 keeps at most 65,536 entries per FAT (256 sectors) and 65,535 root entries (4,096
// sectors); FAT32 at most 2^28 entries per FAT (2^21 sectors). Nothing of a volume's FATs lies
// farther before its data area.
constexpr std::uint64_t kFat16FatsReach = 2 * 256 + 4096 + 64;
constexpr std::uint64_t kFat32FatsReach = 2 * (std::uint64_t{1} << 21) + 64;
constexpr std::uint32_t kBackwardBatch = 256;

std::uint8_t Byte(std::span<const std::byte> sector, std::size_t at) {
    return std::to_integer<std::uint8_t>(sector[at]);
}

bool HasText(std::span<const std::byte> sector, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Byte(sector, at + i) != static_cast<std::uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

// The first sector of a FAT: the media byte of hard disks, then the end-of-chain entry 1.
bool StartsFat(std::span<const std::byte> sector, bool fat32) {
    return Byte(sector, 0) == 0xF8 && Byte(sector, 1) == 0xFF && Byte(sector, 2) == 0xFF &&
           (!fat32 || Byte(sector, 3) == 0x0F);
}

std::uint64_t SignedToSector(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

class DeepScan {
public:
    DeepScan(disk::SectorReader& reader, const FatDeepRequest& request, results::ResultsTree& tree,
             ScanObserver& observer, std::stop_token stop, FatDeepOutcome& outcome)
        : m_reader(reader),
          m_request(request),
          m_tree(tree),
          m_observer(observer),
          m_stop(std::move(stop)),
          m_out(outcome) {}

    void run() {
        m_tree.clear();
        m_tree.ensureRoot();
        collect();
        m_observer.stage(kSearchingDirectoriesStage);
        confirm();
        m_observer.stage(kStoringDirectoriesStage);
        build();
        m_out.folders = m_tree.folderRecordCount();
    }

private:
    // Reads the range once: boot sectors and directory clusters.
    void collect() {
        disk::RangeBatches batches(m_reader, m_request.start, m_request.end,
                                   m_request.batchSectors);
        m_rangeEnd = batches.end();
        const std::uint64_t total = m_rangeEnd > m_request.start ? m_rangeEnd - m_request.start : 0;
        m_observer.stage("sectors scanned of total " + std::to_string(m_rangeEnd));
        base::ProgressThrottle throttle;
        m_observer.progress(0, total);
        throttle.due(true);
        disk::RangeBatch batch;
        while (batches.next(batch, m_stop, m_out.end)) {
            for (std::uint32_t i = 0; i < batch.sectors; ++i) {
                if (batch.readable(i)) {
                    look(batch.first + i, batch.sector(i));
                }
            }
            m_out.sectorsScanned = std::min(batches.position(), m_rangeEnd) - m_request.start;
            if (throttle.due()) {
                m_observer.progress(m_out.sectorsScanned, total);
            }
        }
        m_observer.progress(m_out.sectorsScanned, total);
        m_out.unreadable = batches.unreadable();
        m_out.bootCandidates = m_candidates.size();
        m_out.directoryClusters = m_rows.size();
    }

    // Called for every sector of the range: a few byte compares, the rare match parsed.
    void look(std::uint64_t lba, std::span<const std::byte> sector) {
        if (Byte(sector, partition::boot::kSignature) == 0x55 &&
            Byte(sector, partition::boot::kSignature + 1) == 0xAA) {
            const bool fat32 = HasText(sector, 0x55, "32");
            if (fat32 || HasText(sector, 0x39, "16")) {
                addCandidate(lba, sector, fat32);
            }
        }
        if (HasText(sector, 0, ". ") && HasText(sector, 32, ".. ")) {
            const auto dot = ParseDirEntry(sector, true);
            const auto dotDot = ParseDirEntry(sector.subspan(kDirEntrySize), true);
            // Cluster numbers below 2 name no data cluster: nothing to place such a folder by.
            if (dot && dotDot && dot->firstCluster >= 2) {
                m_rows.push_back(
                    {lba, dot->firstCluster, dotDot->firstCluster, dot->date, dot->time, 0});
            }
        }
    }

    void addCandidate(std::uint64_t lba, std::span<const std::byte> sector, bool fat32) {
        const auto boot = partition::ParseFatBootSector(sector);
        if (!boot) {
            return;
        }
        const auto fs = fat32 ? partition::FileSystem::Fat32 : partition::FileSystem::Fat16;
        const auto params = partition::FatParamsOfBootSector(*boot, lba, fs);
        if (!params) {
            return;
        }
        m_candidates.push_back({lba, fat32, *params, lba + boot->totalSectors()});
    }

    FatDeepVolume volumeOf(const BootCandidate& c, DeepVolumeSource source) const {
        FatDeepVolume v;
        v.number = static_cast<std::uint32_t>(m_out.volumes.size() + 1);
        v.bootSector = c.sector;
        v.source = source;
        v.volume = MakeFatVolume(c.fat32, c.sector, c.end, c.params, m_reader.sectorCount());
        return v;
    }

    void assign(DirectoryCluster& row, std::uint32_t volume) {
        row.volume = volume;
        ++m_assigned;
    }

    void confirm() {
        if (m_rows.empty()) {
            confirmByRootFolder();
            return;
        }
        // Boot sectors first, in the order found: the folders each places at their clusters.
        for (const BootCandidate& c : m_candidates) {
            const std::int64_t cluster0 = static_cast<std::int64_t>(c.params.cluster0Sector);
            const std::uint64_t from = cluster0 > 0 ? static_cast<std::uint64_t>(cluster0) : 0;
            auto at = std::partition_point(m_rows.begin(), m_rows.end(),
                                           [from](const auto& r) { return r.sector < from; });
            std::uint32_t number = 0;
            for (; at != m_rows.end() && at->sector <= c.end; ++at) {
                if (at->volume != 0 ||
                    at->sector != c.params.sectorOfCluster(std::uint64_t{at->own})) {
                    continue;
                }
                if (number == 0) {
                    m_out.volumes.push_back(volumeOf(c, DeepVolumeSource::Boot));
                    number = m_out.volumes.back().number;
                }
                assign(*at, number);
            }
        }
        confirmByPairs();
    }

    // Without any folder: a boot sector whose root folder names at least two files.
    void confirmByRootFolder() {
        for (const BootCandidate& c : m_candidates) {
            const FatDeepVolume v = volumeOf(c, DeepVolumeSource::Root);
            const FolderEntries root = ReadFolderEntries(m_reader, v.volume, kFatRootKey);
            int files = 0;
            ForEachEntry(root, c.fat32, [&](std::size_t, const FatDirEntry& entry) {
                if (!entry.isLongName() && !entry.isFolder() && !entry.isVolumeLabel() &&
                    !entry.isDot() && IsValidShortName(ShortNameBytes(entry))) {
                    ++files;
                }
            });
            if (files >= 2) {
                m_out.volumes.push_back(v);
                return;
            }
        }
    }

    // Folders no boot sector placed: two of them that agree on a cluster size and a cluster 0
    // make a volume, which takes every other folder that lies where it says.
    void confirmByPairs() {
        for (std::size_t a = 0; a < m_rows.size() && m_assigned < m_rows.size(); ++a) {
            if (m_rows[a].volume != 0) {
                continue;
            }
            std::size_t tried = 0;
            for (std::size_t b = a + 1; b < m_rows.size() && tried < kMaxPartners; ++b) {
                const DirectoryCluster& rb = m_rows[b];
                if (rb.volume != 0) {
                    continue;
                }
                ++tried;
                const DirectoryCluster& ra = m_rows[a];
                if (rb.own <= ra.own || rb.sector <= ra.sector) {
                    continue;
                }
                const auto pair = GeometryOfPair(ra.sector, ra.own, rb.sector, rb.own);
                if (!pair) {
                    continue;
                }
                addPairVolume(*pair);
                break;
            }
        }
    }

    void addPairVolume(const PairGeometry& pair) {
        const auto number = static_cast<std::uint32_t>(m_out.volumes.size() + 1);
        for (DirectoryCluster& row : m_rows) {
            const std::int64_t at =
                pair.cluster0Sector + std::int64_t{row.own} * std::int64_t{pair.sectorsPerCluster};
            if (row.volume == 0 && at >= 0 && static_cast<std::uint64_t>(at) == row.sector) {
                assign(row, number);
            }
        }
        FatDeepVolume v;
        v.number = number;
        v.bootSector = 0;
        v.source = DeepVolumeSource::Pair;
        v.volume = InferredVolume(m_reader, pair, m_request.fat32, m_rangeEnd);
        m_out.volumes.push_back(v);
    }

    // One tree from all volumes, in order; "QVK_Miscellaneous" comes with the first.
    void build() {
        std::uint64_t running = 0;
        std::vector<PendingFolder> rows;
        // The folders by volume, each volume's in the order found: one pass over them all, however
        // many volumes there are.
        std::vector<std::uint32_t> byVolume;
        for (std::uint32_t i = 0; i < m_rows.size(); ++i) {
            if (m_rows[i].volume != 0) {
                byVolume.push_back(i);
            }
        }
        std::stable_sort(byVolume.begin(), byVolume.end(),
                         [this](std::uint32_t a, std::uint32_t b) {
                             return m_rows[a].volume < m_rows[b].volume;
                         });
        auto next = byVolume.begin();
        for (const FatDeepVolume& v : m_out.volumes) {
            rows.clear();
            if (v.number == 1) {
                rows.push_back({std::string(results::kMiscellaneousName), MiscellaneousKey,
                                kFatRootKey, 0, m_request.miscellaneousTime, 0, false, false});
            }
            for (; next != byVolume.end() && m_rows[*next].volume <= v.number; ++next) {
                const DirectoryCluster& row = m_rows[*next];
                if (row.volume != v.number) {
                    continue;
                }
                std::uint32_t parent = row.parent;
                // Some formatters let ".." name the FAT32 root by its cluster instead of 0.
                if (v.volume.fat32 && parent == v.volume.params.rootStart) {
                    parent = kFatRootKey;
                }
                rows.push_back({"DIR" + std::to_string(running++), row.own, parent, row.date,
                                row.time, 0, false, false});
            }
            const std::uint64_t key = v.volume.params.cluster0Sector;
            results::ResolveOrphans(m_tree, rows, kFatRootKey, {}, key);
            NameRootFolderRows(m_reader, v.volume, rows);
            results::PlacePendingFolders(
                m_tree, rows, kFatRootKey, [this] { return m_tree.findKey(MiscellaneousKey); },
                key);
        }
        m_tree.expand(m_tree.root());
    }

    disk::SectorReader& m_reader;
    const FatDeepRequest& m_request;
    results::ResultsTree& m_tree;
    ScanObserver& m_observer;
    std::stop_token m_stop;
    FatDeepOutcome& m_out;
    std::uint64_t m_rangeEnd = 0;
    std::vector<BootCandidate> m_candidates;
    std::vector<DirectoryCluster> m_rows;  // in disk order
    std::size_t m_assigned = 0;
};

}  // namespace

// Where the FAT copies of a volume known only from its folders lie: searching back from its
// data area, the nearest sector that begins as a FAT does is the second FAT, unless a first one
// lies before it such that the second ends no later than the data area begins (FAT32: exactly
// there, FAT16 leaves room for its root folder). One FAT when none does.
FatCopies FindFatCopies(disk::SectorReader& reader, std::uint64_t dataStart, bool fat32) {
    FatCopies found;
    const std::uint64_t reach = fat32 ? kFat32FatsReach : kFat16FatsReach;
    const std::uint64_t lowest = dataStart > reach ? dataStart - reach : 0;
    std::vector<std::byte> buffer(std::size_t{kBackwardBatch} * disk::kSectorSize);
    // Walks back over [from, to) a batch at a time, calling `visit(lba, sector)` from the
    // highest sector down until it returns true.
    const auto walkBack = [&](std::uint64_t from, std::uint64_t to, auto visit) {
        to = std::min(to, reader.sectorCount());
        while (to > from) {
            const std::uint64_t first =
                std::max(from, to > kBackwardBatch ? to - kBackwardBatch : 0);
            const auto count = static_cast<std::size_t>(to - first);
            const auto bytes = std::span(buffer).first(count * disk::kSectorSize);
            const bool whole = reader.read(first, bytes);
            for (std::size_t i = count; i-- > 0;) {
                auto sector = bytes.subspan(i * disk::kSectorSize, disk::kSectorSize);
                if (!whole && !reader.read(first + i, sector)) {
                    continue;
                }
                if (visit(first + i, sector)) {
                    return true;
                }
            }
            to = first;
        }
        return false;
    };
    std::uint64_t second = 0;
    if (!walkBack(lowest, dataStart, [&](std::uint64_t lba, std::span<const std::byte> sector) {
            if (!StartsFat(sector, fat32)) {
                return false;
            }
            second = lba;
            return true;
        })) {
        return found;
    }
    found.first = second;
    found.second = second;
    found.count = 1;
    // The first FAT is as long as the second: it begins no farther back than the second's
    // distance from the data area.
    const std::uint64_t span = dataStart - second;
    const std::uint64_t earliest = second >= span ? second - span : 0;
    const std::uint64_t from = fat32 ? earliest : std::max(earliest, lowest);
    const std::uint64_t to = fat32 ? (second >= span ? earliest + 1 : 0) : second;
    std::uint64_t first = 0;
    if (walkBack(from, to, [&](std::uint64_t lba, std::span<const std::byte> sector) {
            if (!StartsFat(sector, fat32)) {
                return false;
            }
            first = lba;
            return true;
        })) {
        found.first = first;
        found.count = 2;
    }
    return found;
}

FatVolume InferredVolume(disk::SectorReader& reader, const PairGeometry& pair, bool fat32,
                         std::uint64_t end) {
    const std::int64_t dataStart = pair.dataStart();
    const auto dataSector = SignedToSector(dataStart);
    const FatCopies copies = FindFatCopies(reader, dataSector, fat32);
    partition::FatParams p;
    p.sectorsPerCluster = pair.sectorsPerCluster;
    p.cluster0Sector = SignedToSector(pair.cluster0Sector);
    p.media = 0xF8;
    const std::uint32_t entryBytes = fat32 ? 4 : 2;
    std::uint64_t start = 0;
    if (copies.count > 0) {
        p.fatCount = copies.count;
        p.firstFatSector = copies.first;
        p.secondFatSector = copies.second;
        const std::uint64_t afterFirst =
            copies.count == 2 ? copies.second : dataSector - (fat32 ? 0 : 32);
        const std::uint64_t spf = afterFirst > copies.first ? afterFirst - copies.first : 1;
        p.sectorsPerFat = static_cast<std::uint32_t>(std::min<std::uint64_t>(spf, UINT32_MAX));
        start = copies.first;
    } else {
        // No FAT found (wiped): one is placed just before the data area, as large as the
        // range's clusters need. What it reads there is checked as any FAT is: a link that is
        // no cluster of the volume ends a chain, and files fall back on consecutive clusters.
        const std::uint64_t clusters =
            end > dataSector ? (end - dataSector) / pair.sectorsPerCluster : 0;
        const std::uint64_t spf = std::max<std::uint64_t>(
            1, ((clusters + 2) * entryBytes + disk::kSectorSize - 1) / disk::kSectorSize);
        p.sectorsPerFat = static_cast<std::uint32_t>(std::min<std::uint64_t>(spf, UINT32_MAX));
        p.fatCount = 0;
        p.firstFatSector = dataSector > spf ? dataSector - spf : 0;
        p.secondFatSector = p.firstFatSector;
        start = p.firstFatSector;
    }
    if (fat32) {
        p.rootStart = 2;
        p.rootSectors = 0;
    } else {
        p.rootStart = p.secondFatSector + (p.fatCount == 0 ? 0 : p.sectorsPerFat);
        p.rootSectors = dataSector > p.rootStart
                            ? static_cast<std::uint32_t>(
                                  std::min<std::uint64_t>(dataSector - p.rootStart, 4096))
                            : 0;
    }
    p.reservedSectors = 0;
    return MakeFatVolume(fat32, std::min(start, dataSector), end, p, reader.sectorCount());
}

std::string_view DeepVolumeSourceText(DeepVolumeSource source) {
    switch (source) {
        case DeepVolumeSource::Boot:
            return "boot";
        case DeepVolumeSource::Pair:
            return "pair";
        case DeepVolumeSource::Root:
            break;
    }
    return "root";
}

FatDeepOutcome RunFatDeepSearch(disk::SectorReader& reader, const FatDeepRequest& request,
                                results::ResultsTree& tree, ScanObserver& observer,
                                std::stop_token stop) {
    FatDeepOutcome outcome;
    DeepScan(reader, request, tree, observer, std::move(stop), outcome).run();
    return outcome;
}

std::array<std::string, 12> FatVolumeTableRow(const FatDeepVolume& volume) {
    const partition::FatParams& p = volume.volume.params;
    return {std::to_string(volume.bootSector), std::to_string(p.sectorsPerFat),
            std::to_string(p.sectorsPerCluster), std::to_string(p.rootSectors),
            std::to_string(p.rootStart), std::to_string(p.reservedSectors),
            // Signed: cluster 0 of a volume at the start of a disk may lie before sector 0.
            std::to_string(static_cast<std::int64_t>(p.cluster0Sector)),
            std::to_string(p.firstFatSector), std::to_string(p.secondFatSector),
            std::to_string(volume.volume.partitionEnd), volume.volume.fat32 ? "FAT32" : "FAT16",
            std::to_string(volume.volume.endSector)};
}

namespace {

template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<FatDeepVolume> FatVolumeFromTableRow(const std::array<std::string, 12>& row,
                                                   std::uint32_t number,
                                                   std::uint64_t sourceSectors) {
    FatDeepVolume v;
    partition::FatParams p;
    std::uint64_t rootStart = 0;
    std::uint64_t fatsAt[2] = {};
    std::uint64_t end = 0;
    std::uint64_t endOnSource = 0;
    std::int64_t cluster0 = 0;
    if (!ParseNumber(row[0], v.bootSector) || !ParseNumber(row[1], p.sectorsPerFat) ||
        !ParseNumber(row[2], p.sectorsPerCluster) || !ParseNumber(row[3], p.rootSectors) ||
        !ParseNumber(row[4], rootStart) || !ParseNumber(row[5], p.reservedSectors) ||
        !ParseNumber(row[6], cluster0) || !ParseNumber(row[7], fatsAt[0]) ||
        !ParseNumber(row[8], fatsAt[1]) || !ParseNumber(row[9], end) ||
        !ParseNumber(row[11], endOnSource)) {
        return std::nullopt;
    }
    const auto fs = partition::FileSystemFromName(row[10]);
    if ((fs != partition::FileSystem::Fat16 && fs != partition::FileSystem::Fat32) ||
        !partition::IsValidSectorsPerCluster(p.sectorsPerCluster) ||
        cluster0 + 2 * std::int64_t{p.sectorsPerCluster} <= 0 || p.sectorsPerFat == 0) {
        return std::nullopt;
    }
    // A volume starts at its boot sector; one inferred from its folders at its first FAT.
    // A boot sector gives reserved sectors (never 0); a volume inferred from its folders has none
    // known. The boot sector's number cannot tell: a volume may begin at sector 0.
    const bool fromBoot = p.reservedSectors != 0;
    const std::uint64_t start = fromBoot ? v.bootSector : fatsAt[0];
    if (end <= start || endOnSource > end) {
        return std::nullopt;
    }
    const bool fat32 = fs == partition::FileSystem::Fat32;
    p.rootStart = rootStart;
    p.cluster0Sector = static_cast<std::uint64_t>(cluster0);
    p.firstFatSector = fatsAt[0];
    p.secondFatSector = fatsAt[1];
    p.fatCount = fatsAt[1] != fatsAt[0] ? 2 : 1;
    p.media = 0xF8;
    v.number = number;
    v.source = fromBoot ? DeepVolumeSource::Boot : DeepVolumeSource::Pair;
    v.volume = MakeFatVolume(fat32, start, end, p, sourceSectors);
    return v;
}

const FatDeepVolume* VolumeOfFolder(std::span<const FatDeepVolume> volumes,
                                    std::uint64_t cluster0Sector) {
    for (const FatDeepVolume& v : volumes) {
        if (v.volume.params.cluster0Sector == cluster0Sector) {
            return &v;
        }
    }
    return nullptr;
}

results::FolderListing ListDeepFatFolder(results::ResultsTree& tree, results::TreeItem folder,
                                         disk::SectorReader& reader,
                                         std::span<const FatDeepVolume> volumes,
                                         std::stop_token stop) {
    const results::RecoveredItem* self = tree.folder(folder);
    if (self != nullptr) {
        const FatDeepVolume* v = VolumeOfFolder(volumes, self->furtherValue);
        if (v == nullptr || self->key == MiscellaneousKey) {
            results::FolderListing listing;
            results::AppendFolderRows(tree, folder, results::FolderTimes::Dos, listing);
            return listing;
        }
        results::FolderListing listing = ListFatFolder(tree, folder, reader, v->volume, stop);
        for (results::ListRow& row : listing.rows) {
            if (!row.isFolder) {
                row.volume = v->volume.params.cluster0Sector;
            }
        }
        return listing;
    }
    // "Root": its folders were named from each volume's root folder when the tree was built.
    results::FolderListing listing;
    results::AppendFolderRows(tree, folder, results::FolderTimes::Dos, listing);
    for (const FatDeepVolume& v : volumes) {
        if (listing.stopped) {
            break;
        }
        const FolderEntries entries = ReadFolderEntries(reader, v.volume, kFatRootKey);
        if (listing.unreadable == 0) {
            listing.firstReadError = entries.firstReadError;
        }
        listing.unreadable += entries.unreadableSectors;
        AppendFatFileRows(entries, kFatRootKey, reader, v.volume, v.volume.params.cluster0Sector,
                          listing, stop);
    }
    return listing;
}

}  // namespace engine::fat
