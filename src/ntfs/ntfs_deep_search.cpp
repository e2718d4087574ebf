/*
 * Rebuilds an NTFS folder tree by scanning a raw sector range for MFT records, with no need for a
 * readable $MFT, and then works out which volumes those records belong to. DeepScan::scan reads
 * the range in batches. Each sector that starts a 1024-byte record goes to classify, which adds
 * folders to the tree, files to the table, and keeps extension names, nameless records and volume
 * evidence (record sectors, copies of records 0 and 1, boot sectors) for later. finish then gives
 * names to the nameless records, places waiting folders and orphan files, and builds the volume
 * list through FindVolumesFrom, which FindNtfsVolumes also uses starting from a saved file table.
 */
#include "ntfs/ntfs_deep_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/le_reader.h"
#include "base/progress_throttle.h"
#include "ntfs/mft_record.h"
#include "ntfs/parent_references.h"
#include "partition/boot_sector.h"
#include "results/pending_folders.h"

namespace engine::ntfs {

// Maps each source to its short text; VolumeSource::Default, and any value the switch does not
// list, falls through to "default".
std::string_view VolumeSourceText(VolumeSource source) {
    switch (source) {
        case VolumeSource::Table:
            return "table";
        case VolumeSource::Boot:
            return "boot";
        case VolumeSource::Records:
            return "records";
        case VolumeSource::Default:
            break;
    }
    return "default";
}

namespace {

using results::MiscellaneousKey;
using results::PendingFolder;
using results::TreeItem;

constexpr std::uint32_t kRootKey = results::kNtfsRootKey;
// Cluster size given to the default volume, which is built when some record lies in front of every
// candidate volume.
constexpr std::uint32_t kDefaultSectorsPerCluster = 8;
// The count of leading $MFT records that $MFTMirr copies; dropMirrorCopies removes that many
// records counted from a volume's mftMirrSector.
constexpr std::uint64_t kMirroredRecords = 4;  // $MFT, $MFTMirr, $LogFile, $Volume

// A sector that begins an MFT record of 1024 bytes.
bool IsRecordCandidate(std::span<const std::byte> sector) {
    const base::LeReader bytes(sector);
    // Only the first sector is checked here; the record's second sector is read separately by the
    // scan. Records whose stated size differs from kMftRecordSize are not candidates.
    return bytes.hasText(0, "FILE") && bytes.u16(0x1C) == kMftRecordSize;
}

// A sector that looks like an NTFS boot sector (or its backup) at first sight.
bool LooksLikeNtfsBoot(std::span<const std::byte> sector) {
    const base::LeReader bytes(sector);
    // A cheap test run on every non-record sector; ParseSoundBoot makes the full check only when
    // it passes.
    return bytes.hasText(3, "NTFS    ") && partition::HasBootSignature(sector);
}

// The boot sector at `sector` when it is a sound NTFS one.
std::optional<partition::NtfsBootSector> ParseSoundBoot(std::span<const std::byte> sector) {
    auto boot = partition::ParseNtfsBootSector(sector);
    // Sound means a boot signature, the NTFS text and a valid cluster size; the total sector count
    // and the $MFT cluster numbers are not checked here.
    if (!boot || !boot->signature || !boot->ntfsText ||
        !partition::IsValidNtfsSectorsPerCluster(boot->sectorsPerCluster)) {
        return std::nullopt;
    }
    return boot;
}

std::optional<partition::NtfsBootSector> ReadSoundBoot(disk::SectorReader& reader,
                                                       std::uint64_t sector) {
    std::array<std::byte, disk::kSectorSize> bytes{};
    // A sector past the end of the source, or one that cannot be read, gives nullopt, so callers
    // may probe guessed sectors such as a partition's last sector or the sector just after it.
    if (sector >= reader.sectorCount() || !reader.read(sector, bytes)) {
        return std::nullopt;
    }
    return ParseSoundBoot(bytes);
}

struct FoundBoot {
    std::uint64_t sector = 0;
    partition::NtfsBootSector boot;
};

// What the volumes in front of the records are worked out from.
struct VolumeEvidence {
    std::vector<std::uint64_t> recordSectors;  // every record found, ascending
    std::vector<std::uint64_t> systemSectors;  // where records 0 and 1 may lie
    std::vector<FoundBoot> boots;              // boot sectors and backups met in the range
};

// A copy of record 0 ($MFT) or 1 ($MFTMirr) and the first cluster of its data.
struct SystemRecord {
    std::uint64_t sector = 0;
    std::uint32_t number = 0;
    std::uint64_t firstCluster = 0;
};

// The first cluster of the unnamed $DATA that starts the data of `record`; nullopt when it
// has none.
std::optional<std::uint64_t> FirstDataCluster(std::span<const std::byte> record) {
    std::optional<std::uint64_t> cluster;
    // The callback returns true to pass over an attribute and false once the first unnamed
    // non-resident $DATA has been handled, whether or not it gave a cluster.
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.type != kAttributeData || attribute.nameLength != 0 ||
            !attribute.nonResident) {
            return true;
        }
        const base::LeReader header(attribute.bytes);
        // The header must be long enough to hold the run-list offset at 32, and the 64-bit field
        // at 16 must be zero, so only the extent that starts the data counts.
        if (!header.has(32, 2) || header.u64(16) != 0) {
            return true;
        }
        const std::uint16_t runsAt = header.u16(32);
        // A run-list offset at or past the attribute's end means the runs cannot be read; the
        // attribute gives no cluster.
        if (runsAt >= attribute.bytes.size()) {
            return false;
        }
        // Counted from sector 0 in clusters of one sector: the runs come out in clusters.
        for (const DataRun& run :
             DecodeDataRuns(attribute.bytes, runsAt, attribute.bytes.size(), 0, 1)) {
            // Runs starting at 0 are passed over, which covers sparse runs and a run at cluster 0;
            // the first run elsewhere gives the answer.
            if (run.startSector != 0) {
                cluster = run.startSector;
                break;
            }
        }
        return false;
    });
    return cluster;
}

std::vector<SystemRecord> ReadSystemRecords(disk::SectorReader& reader,
                                            std::span<const std::uint64_t> sectors) {
    // Keeps, in input order, each sector whose 1024 bytes are a fixed-up base record numbered 0 or
    // 1 with a first data cluster. Unreadable or unsound sectors are dropped, and repeated sectors
    // are kept repeatedly.
    std::vector<SystemRecord> found;
    std::vector<std::byte> record(kMftRecordSize);
    for (const std::uint64_t sector : sectors) {
        if (!reader.read(sector, record) || !HasFileSignature(record)) {
            continue;
        }
        ApplyRecordFixup(record);
        const auto header = ReadRecordHeader(record);
        if (!header || header->baseRecord != 0 || header->recordNumber > 1) {
            continue;
        }
        if (const auto cluster = FirstDataCluster(record)) {
            found.push_back({sector, header->recordNumber, *cluster});
        }
    }
    return found;
}

struct Candidate {
    DeepNtfsVolume volume;
    bool used = false;
};

std::uint64_t& StartOf(Candidate& c) {
    return c.volume.geometry.partitionStart;
}
std::uint64_t StartOf(const Candidate& c) {
    return c.volume.geometry.partitionStart;
}

// Whether the record at `sector` is a copy of record 0 whose $DATA starts at `firstCluster`.
bool IsRecordZeroCopy(disk::SectorReader& reader, std::span<const SystemRecord> system,
                      std::uint64_t sector, std::uint64_t firstCluster) {
    // A sector already read as a system record is answered from the list without reading it again;
    // a record 1 found there gives false.
    for (const SystemRecord& r : system) {
        if (r.sector == sector) {
            return r.number == 0 && r.firstCluster == firstCluster;
        }
    }
    // A sector not in the list is read and judged on its own, in the same way as
    // ReadSystemRecords.
    const std::vector<SystemRecord> read = ReadSystemRecords(reader, std::span(&sector, 1));
    return !read.empty() && read.front().number == 0 && read.front().firstCluster == firstCluster;
}

// Start and cluster size from a copy of record 0 in the $MFT, the $DATA of record 1 behind it
// ($MFTMirr's first cluster) and the copy of record 0 in $MFTMirr: the two copies lie as many
// clusters apart as the two tables. The smallest cluster size that finds the copy there wins.
std::vector<Candidate> CandidatesFromRecords(disk::SectorReader& reader,
                                             std::span<const SystemRecord> system) {
    std::vector<Candidate> found;
    for (const SystemRecord& mft : system) {
        if (mft.number != 0) {
            continue;
        }
        std::optional<std::uint64_t> mirror;
        for (const SystemRecord& r : system) {
            // The record 1 must lie directly behind the record 0, as it does inside one $MFT, so
            // that its $DATA tells where that table's $MFTMirr starts.
            if (r.number == 1 && r.sector == mft.sector + kSectorsPerMftRecord) {
                mirror = r.firstCluster;
            }
        }
        // With no such record 1, or with both tables at the same cluster, there is no distance to
        // scale by a cluster size.
        if (!mirror || *mirror == mft.firstCluster) {
            continue;
        }
        const bool mirrorAfter = *mirror > mft.firstCluster;
        const std::uint64_t apart =
            mirrorAfter ? *mirror - mft.firstCluster : mft.firstCluster - *mirror;
        // Cluster sizes are tried from 1 upward, doubling each time, so the smallest size that
        // finds the copy wins. Example: record 0 at sector 6,291,456 with first cluster 786,432
        // and a mirror at cluster 2 gives apart = 786,430. At 8 sectors per cluster the distance
        // is 6,291,440, so the copy is looked for at sector 16 and the start is 6,291,456 −
        // 786,432 × 8 = 0.
        for (std::uint32_t spc = 1; spc <= partition::kMaxNtfsSectorsPerCluster; spc *= 2) {
            // Cluster 0 on the source, the copy of record 0 on the source.
            if (mft.firstCluster > mft.sector / spc || apart > UINT64_MAX / spc) {
                break;
            }
            const std::uint64_t distance = apart * spc;
            // A distance reaching past the source or before its start only grows with larger
            // sizes, so the loop stops here as well.
            if (mirrorAfter ? distance >= reader.sectorCount() - mft.sector
                            : distance > mft.sector) {
                break;
            }
            const std::uint64_t copy = mirrorAfter ? mft.sector + distance : mft.sector - distance;
            if (IsRecordZeroCopy(reader, system, copy, mft.firstCluster)) {
                Candidate c;
                c.volume.geometry.sectorsPerCluster = spc;
                StartOf(c) = mft.sector - mft.firstCluster * spc;
                c.volume.source = VolumeSource::Records;
                found.push_back(c);
                break;
            }
        }
    }
    return found;
}

Candidate BootCandidate(std::uint64_t start, const partition::NtfsBootSector& boot,
                        VolumeSource source) {
    Candidate c;
    StartOf(c) = start;
    c.volume.geometry.sectorsPerCluster = boot.sectorsPerCluster;
    c.volume.source = source;
    // The count leaves out the backup boot sector in the volume's last sector.
    c.volume.endSector =
        boot.totalSectors < UINT64_MAX - start - 1 ? start + boot.totalSectors + 1 : UINT64_MAX;
    return c;
}

// Whether a copy of record 0 lies where a volume starting at `start` with `boot` keeps its
// $MFT or $MFTMirr.
bool RecordZeroWhereBootSays(std::span<const SystemRecord> system, std::uint64_t start,
                             const partition::NtfsBootSector& boot) {
    for (const SystemRecord& r : system) {
        if (r.number != 0) {
            continue;
        }
        // A copy of record 0 at either the $MFT's or the $MFTMirr's cluster confirms the start;
        // the first test keeps start + cluster × size from overflowing.
        for (const std::uint64_t cluster : {boot.mftCluster, boot.mftMirrCluster}) {
            if (cluster <= (UINT64_MAX - start) / boot.sectorsPerCluster &&
                start + cluster * boot.sectorsPerCluster == r.sector) {
                return true;
            }
        }
    }
    return false;
}

// A boot sector met in the range is the volume's first sector or its backup in the last one.
// The records decide; without any, a copy `count` sectors before it makes it the backup.
Candidate CandidateFromFoundBoot(const FoundBoot& found, std::span<const FoundBoot> all,
                                 std::span<const SystemRecord> system) {
    const partition::NtfsBootSector& boot = found.boot;
    // A boot sector can only be a backup when a whole volume of totalSectors fits before it. A
    // count of zero never makes it a backup.
    const bool canBeBackup = found.sector >= boot.totalSectors && boot.totalSectors > 0;
    const std::uint64_t backupStart = canBeBackup ? found.sector - boot.totalSectors : 0;
    const bool asPrimary = RecordZeroWhereBootSays(system, found.sector, boot);
    const bool asBackup = canBeBackup && RecordZeroWhereBootSays(system, backupStart, boot);
    // When the records fit both readings, or only the primary one, the sector is taken as the
    // volume's start.
    bool backup = asBackup && !asPrimary;
    // With no record to decide, a second boot sector exactly totalSectors earlier marks this one
    // as the backup. Example: a boot at 206,847 counting 204,799 sectors, with another at 2,048,
    // gives a volume at 2,048.
    if (!asPrimary && !asBackup && canBeBackup) {
        backup = std::any_of(all.begin(), all.end(),
                             [&](const FoundBoot& other) { return other.sector == backupStart; });
    }
    return BootCandidate(backup ? backupStart : found.sector, boot, VolumeSource::Boot);
}

// The candidate in front of `sector` (the last one starting at or before it); nullptr if none.
Candidate* CandidateOf(std::vector<Candidate>& sorted, std::uint64_t sector) {
    // `sorted` must be in ascending order of start for upper_bound; the result is the last
    // candidate starting at or before `sector`.
    const auto after =
        std::upper_bound(sorted.begin(), sorted.end(), sector,
                         [](std::uint64_t s, const Candidate& c) { return s < StartOf(c); });
    return after == sorted.begin() ? nullptr : &*(after - 1);
}

std::vector<DeepNtfsVolume> FindVolumesFrom(disk::SectorReader& reader,
                                            const NtfsDeepRequest& request,
                                            const VolumeEvidence& evidence) {
    // The copies of records 0 and 1 are read once here and reused by every step below.
    const std::vector<SystemRecord> system = ReadSystemRecords(reader, evidence.systemSectors);
    // Best source first; of two candidates with one start the earlier is kept.
    std::vector<Candidate> candidates;
    for (const partition::PartitionParams& entry : request.partitions) {
        if (entry.fileSystem != partition::FileSystem::Ntfs) {
            continue;
        }
        partition::PartitionParams params = entry;
        // Entries whose parameters cannot be worked out from the source are dropped rather than
        // guessed.
        if (!partition::ComputePartitionParams(reader, params)) {
            continue;
        }
        Candidate c;
        StartOf(c) = params.ntfs.cluster0Sector;
        c.volume.geometry.sectorsPerCluster = params.ntfs.sectorsPerCluster;
        c.volume.geometry.mftStartSector = params.ntfs.mftSector;
        c.volume.geometry.mftMirrSector = params.ntfs.mftMirrSector;
        c.volume.source = VolumeSource::Table;
        c.volume.endSector = params.endSector;
        // The count of the boot sector, or of its backup at the partition's end.
        for (const std::uint64_t at :
             {params.startSector, params.endSector > 0 ? params.endSector - 1 : 0,
              params.endSector}) {
            if (const auto boot = ReadSoundBoot(reader, at)) {
                c.volume.endSector =
                    BootCandidate(StartOf(c), *boot, c.volume.source).volume.endSector;
                break;
            }
        }
        candidates.push_back(std::move(c));
    }
    // A sound boot sector at the very start of the range is the next-best source after the
    // partition table.
    if (const auto boot = ReadSoundBoot(reader, request.start)) {
        candidates.push_back(BootCandidate(request.start, *boot, VolumeSource::Boot));
    }
    for (const FoundBoot& found : evidence.boots) {
        candidates.push_back(CandidateFromFoundBoot(found, evidence.boots, system));
    }
    for (Candidate& c : CandidatesFromRecords(reader, system)) {
        // Where the records put the volume's start its boot sector may still be.
        if (const auto boot = ReadSoundBoot(reader, StartOf(c));
            boot && boot->sectorsPerCluster == c.volume.geometry.sectorsPerCluster) {
            c = BootCandidate(StartOf(c), *boot, VolumeSource::Boot);
        }
        candidates.push_back(std::move(c));
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return StartOf(a) < StartOf(b); });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) {
                                     return StartOf(a) == StartOf(b);
                                 }),
                     candidates.end());
    // Of candidates with one start the best source is kept: they were added best first, the
    // sort is stable and unique keeps the first.

    // Only the volumes that stand in front of some record; records in front of none get the
    // default volume at the start of the range.
    bool needDefault = false;
    // Marks the candidate in front of each record as used. recordSectors needs no order here,
    // since each sector is looked up on its own.
    for (const std::uint64_t sector : evidence.recordSectors) {
        if (Candidate* c = CandidateOf(candidates, sector)) {
            c->used = true;
        } else {
            needDefault = true;
        }
    }
    std::vector<DeepNtfsVolume> volumes;
    // The default volume is added first and starts at the range's start.
    if (needDefault) {
        DeepNtfsVolume v;
        v.geometry.partitionStart = request.start;
        v.geometry.sectorsPerCluster = kDefaultSectorsPerCluster;
        v.source = VolumeSource::Default;
        volumes.push_back(std::move(v));
    }
    for (Candidate& c : candidates) {
        if (c.used) {
            volumes.push_back(std::move(c.volume));
        }
    }
    // Finish each: its boot sector, its end, and its $MFT's runs from record 0.
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        DeepNtfsVolume& v = volumes[i];
        NtfsGeometry& g = v.geometry;
        // Copies of record 0 are looked for only between this volume's start and the next volume's
        // start, so each copy is credited to one volume.
        const std::uint64_t next =
            i + 1 < volumes.size() ? volumes[i + 1].geometry.partitionStart : UINT64_MAX;
        // A boot sector is accepted only with a matching cluster size; its count fills in the end
        // only when no earlier source set one.
        if (const auto boot = ReadSoundBoot(reader, g.partitionStart);
            boot && boot->sectorsPerCluster == g.sectorsPerCluster) {
            v.bootSector = g.partitionStart;
            if (v.endSector == 0) {
                v.endSector = BootCandidate(g.partitionStart, *boot, v.source).volume.endSector;
            }
        }
        if (v.endSector == 0) {
            // Without any count, the volume runs to the end of the scanned range.
            v.endSector = request.end;
        }
        // The table's $MFT sector, when it gave one, is kept and no copy is searched for.
        if (g.mftStartSector == 0) {
            for (const SystemRecord& r : system) {
                if (r.number != 0 || r.sector < g.partitionStart || r.sector >= next) {
                    continue;
                }
                // A record 0 whose first data cluster maps back to its own sector is the $MFT's
                // own copy; any other is taken as the copy in $MFTMirr. The first of each kind is
                // kept.
                const bool atOwnCluster =
                    r.firstCluster <= (UINT64_MAX - g.partitionStart) / g.sectorsPerCluster &&
                    g.partitionStart + r.firstCluster * g.sectorsPerCluster == r.sector;
                if (atOwnCluster && g.mftStartSector == 0) {
                    g.mftStartSector = r.sector;
                } else if (!atOwnCluster && g.mftMirrSector == 0) {
                    g.mftMirrSector = r.sector;
                }
            }
        }
        // Without either copy no run list can be decoded; the volume is still returned, with the
        // reason set and no runs.
        if (g.mftStartSector == 0 && g.mftMirrSector == 0) {
            v.mftRunsError = "MFT record 0 of the volume at sector " +
                             std::to_string(g.partitionStart) + " was not found";
            continue;
        }
        MftLoad load = LoadMftRunList(reader, g);
        v.mftRuns = std::move(load.runs);
        v.mftRunsError = std::move(load.error);
    }
    return volumes;
}

// A record without a name of its own, waiting for the name an extension record gives it.
struct Nameless {
    // Kept until the scan ends, because an extension record holding its name may come later in the
    // range.
    std::uint64_t sector = 0;
    std::uint32_t number = 0;
    std::uint16_t sequence = 0;
    std::uint8_t state = 0;
};

// The name an extension record holds for its base record.
struct ExtensionName {
    std::uint64_t base = 0;
    // Zero matches a base record of any sequence number in nameFromExtensions.
    std::uint16_t baseSequence = 0;
    std::uint64_t sector = 0;
    FileNameInfo info;
};

class DeepScan {
public:
    DeepScan(disk::SectorReader& reader, const NtfsDeepRequest& request, results::ResultsTree& tree,
             results::FileTable& files, ScanObserver& observer, std::stop_token stop,
             NtfsDeepOutcome& outcome)
        : m_reader(reader),
          m_request(request),
          m_tree(tree),
          m_files(files),
          m_observer(observer),
          m_stop(std::move(stop)),
          m_out(outcome) {}

    // The tree and table are emptied first. Volumes are worked out only in finish, after every
    // record has been seen.
    void run() {
        m_tree.clear();
        m_files.clear();
        m_tree.ensureRoot();
        scan();
        finish();
    }

private:
    void scan() {
        const std::uint64_t start = m_request.start;
        disk::RangeBatches batches(m_reader, start, m_request.end, m_request.batchSectors);
        // The total comes from the batches' end rather than the request, so a range running past
        // the source does not inflate the progress bar.
        const std::uint64_t total = batches.end() > start ? batches.end() - start : 0;
        m_observer.stage("sectors scanned of total " + std::to_string(m_request.end));
        m_observer.progress(0, total);
        // A record that begins in a batch's last sector ends in the next batch.
        std::array<std::byte, kMftRecordSize> carried{};
        bool carrying = false;
        std::uint64_t carriedSector = 0;
        disk::RangeBatch batch;
        while (batches.next(batch, m_stop, m_out.end)) {
            if (carrying) {
                // The second sector must be the one directly after the carried one and readable;
                // otherwise the carried record is dropped.
                if (batch.first == carriedSector + 1 && batch.readable(0)) {
                    std::memcpy(carried.data() + disk::kSectorSize, batch.sector(0).data(),
                                disk::kSectorSize);
                    classify(carriedSector, carried);
                }
                carrying = false;
            }
            for (std::uint32_t i = 0; i < batch.sectors; ++i) {
                if (!batch.readable(i)) {
                    continue;
                }
                const auto sector = batch.sector(i);
                // A record is classified only when its second sector is readable too. The boot
                // test is made only on sectors that are not record candidates.
                if (IsRecordCandidate(sector)) {
                    if (i + 1 == batch.sectors) {
                        std::memcpy(carried.data(), sector.data(), disk::kSectorSize);
                        carrying = true;
                        carriedSector = batch.first + i;
                    } else if (batch.readable(i + 1)) {
                        classify(batch.first + i,
                                 batch.bytes.subspan(std::size_t{i} * disk::kSectorSize,
                                                     kMftRecordSize));
                    }
                } else if (LooksLikeNtfsBoot(sector)) {
                    if (const auto boot = ParseSoundBoot(sector)) {
                        m_evidence.boots.push_back({batch.first + i, *boot});
                    }
                }
            }
            // Clipped to the range's end, because the last batch's position can run past it.
            m_out.sectorsScanned = std::min(batches.position(), batches.end()) - start;
            if (m_throttle.due()) {
                m_observer.progress(m_out.sectorsScanned, total);
            }
        }
        // The last batch's last sector began a record whose second sector no batch read.
        if (carrying && m_out.end == ScanEnd::Completed &&
            carriedSector + 1 < m_reader.sectorCount()) {
            const auto second = std::span(carried).subspan(disk::kSectorSize);
            if (m_reader.read(carriedSector + 1, second)) {
                classify(carriedSector, carried);
            }
        }
        m_out.unreadable = batches.unreadable();
        m_observer.progress(m_out.sectorsScanned, total);
    }

    void classify(std::uint64_t sector, std::span<const std::byte> bytes) {
        // Counts every candidate handed in, even one whose header then fails.
        ++m_out.records;
        std::copy(bytes.begin(), bytes.end(), m_record.begin());
        ApplyRecordFixup(m_record);
        const auto header = ReadRecordHeader(m_record);
        if (!header) {
            return;
        }
        // Records are added in scan order, so recordSectors comes out ascending: a carried record
        // is classified before the later sectors of the next batch.
        m_evidence.recordSectors.push_back(sector);
        // Its number would be that of "QVK_Miscellaneous".
        if (header->recordNumber >= MiscellaneousKey) {
            return;
        }
        if (header->baseRecord != 0) {
            // No file of its own: its attributes belong to its base record.
            if (auto info = ReadFileNameInOrder(m_record, NameForm::Unchanged)) {
                m_extensionNames.push_back(
                    {header->baseRecord, header->baseSequence, sector, std::move(*info)});
            }
            return;
        }
        // $MFT and $MFTMirr, whose data tell where their volume lies.
        if (header->recordNumber <= 1 && FirstDataCluster(m_record)) {
            m_evidence.systemSectors.push_back(sector);
        }
        const bool folder = header->state == kStateFolder || header->state == kStateDeletedFolder;
        auto info = ReadFileNameInOrder(m_record, folder ? NameForm::Unchanged : NameForm::Skipped);
        if (!info) {
            // A record with no $FILE_NAME of its own waits for nameFromExtensions.
            m_nameless.push_back({sector, header->recordNumber, header->sequence, header->state});
            return;
        }
        handle(sector, header->recordNumber, header->sequence, header->state, std::move(*info));
    }

    void handle(std::uint64_t sector, std::uint32_t number, std::uint16_t sequence,
                std::uint8_t state, FileNameInfo info) {
        if (state == kStateFolder || state == kStateDeletedFolder) {
            // The SeenOf value built from the record's sequence and state is what later checks of
            // parent references compare against.
            handleFolder(sector, number, SeenOf({sequence, state, 0, 0, number}), info,
                         state == kStateDeletedFolder);
        } else {
            // For a non-folder, a state with bit 0 clear is taken as deleted.
            handleFile(sector, number, info, (state & 1) == 0);
        }
    }

    TreeItem ensureMiscellaneous() {
        if (m_misc == 0) {
            m_misc = m_tree.AddFolderItem(
                m_tree.ensureRoot(), std::string(results::kMiscellaneousName), MiscellaneousKey, 0,
                m_request.miscellaneousTime, kRootKey, 0, 0);
        }
        return m_misc;
    }

    // Unlike the $MFT walk, only folders placed so far can be found as parents. Record 5 always
    // counts as the root.
    bool parentStillThere(const FileReference& parent) const {
        if (parent.record == kRootRecordNumber) {
            return true;
        }
        const auto seen = m_folderSeen.find(static_cast<std::uint32_t>(parent.record));
        return seen != m_folderSeen.end() && ReferenceStillNames(seen->second, parent);
    }

    void handleFolder(std::uint64_t sector, std::uint32_t key, std::uint32_t seen,
                      FileNameInfo& info, bool deleted) {
        if (m_tree.folderNodeList().empty()) {
            ensureMiscellaneous();
        }
        // Folders with no name are dropped here rather than numbered.
        if (key == kRootKey || info.name.empty() || info.name == ".") {
            return;
        }
        // The first folder with a key wins: a copy found again (or another volume's folder of
        // the same number) adds nothing.
        if (!m_folderSeen.try_emplace(key, seen).second) {
            return;
        }
        // The sector of the first copy kept is recorded for each folder key.
        m_out.folderSectors.try_emplace(key, sector);
        const std::uint32_t flags = deleted ? results::kFolderDeleted : 0;
        if (info.parent.record >= MiscellaneousKey) {
            m_pending.push_back({std::move(info.name), key, MiscellaneousKey, info.creationTime, 0,
                                 0, deleted, false});
            return;
        }
        const auto parent = static_cast<std::uint32_t>(info.parent.record);
        // Children of the root go straight under it, with no check of sequence numbers.
        if (parent == kRootKey) {
            m_tree.AddFolderItem(m_tree.root(), std::move(info.name), key, info.creationTime, 0,
                                 parent, flags, 0);
            return;
        }
        const TreeItem parentItem = m_tree.findKey(parent);
        if (parentItem != 0 && parentStillThere(info.parent)) {
            m_tree.AddFolderItem(parentItem, std::move(info.name), key, info.creationTime, 0,
                                 parent, flags, 0);
            return;
        }
        // A parent that is present but whose record no longer matches sends the folder to
        // Miscellaneous. A parent not met yet keeps its key and sequence, so that ResolveOrphans
        // can judge it after the scan.
        m_pending.push_back({std::move(info.name), key, parentItem != 0 ? MiscellaneousKey : parent,
                             info.creationTime, 0, info.parent.sequence, deleted, false});
    }

    void handleFile(std::uint64_t sector, std::uint32_t number, const FileNameInfo& info,
                    bool deleted) {
        m_files.add(NtfsFileRow(sector, number, info.parent, deleted));
    }

    // Records whose name lies only in an extension record take it from the nearest extension
    // record that names them as its base.
    void nameFromExtensions() {
        // Sorted by base record so that partition_point finds each base's first extension by
        // binary search.
        std::sort(m_extensionNames.begin(), m_extensionNames.end(),
                  [](const ExtensionName& a, const ExtensionName& b) { return a.base < b.base; });
        for (Nameless& record : m_nameless) {
            const ExtensionName* best = nullptr;
            std::uint64_t bestDistance = UINT64_MAX;
            auto extension = std::partition_point(
                m_extensionNames.begin(), m_extensionNames.end(),
                [&](const ExtensionName& e) { return e.base < record.number; });
            for (; extension != m_extensionNames.end() && extension->base == record.number;
                 ++extension) {
                if (extension->baseSequence != 0 && extension->baseSequence != record.sequence) {
                    continue;
                }
                // Of several matching extensions, the one closest on disk wins. Example: a record
                // 17 at sector 5,000 with extensions at 5,010 and 90,000 takes its name from
                // 5,010.
                const std::uint64_t distance = extension->sector > record.sector
                                                   ? extension->sector - record.sector
                                                   : record.sector - extension->sector;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = &*extension;
                }
            }
            if (best != nullptr) {
                // Named records go through the same handle path as records that held their own
                // name.
                handle(record.sector, record.number, record.sequence, record.state, best->info);
            } else if (record.state != kStateFolder && record.state != kStateDeletedFolder) {
                // A file row all the same; without a name it is not listed.
                FileNameInfo none;
                none.parent.record = MiscellaneousKey;
                // An unnamed folder is dropped; an unnamed file keeps a row whose parent key is
                // that of Miscellaneous.
                handleFile(record.sector, record.number, none, (record.state & 1) == 0);
            }
        }
        // Both lists are cleared so their memory is not held until the scan object ends.
        m_nameless.clear();
        m_extensionNames.clear();
    }

    void finish() {
        // Names come first, so folders named from extensions join the waiting rows before orphans
        // are resolved and placed.
        nameFromExtensions();
        m_observer.stage(kSearchingDirectoriesStage);
        const std::size_t rows = m_pending.size();
        m_observer.progress(0, rows);
        results::ResolveOrphans(m_tree, m_pending, kRootKey, [this](const PendingFolder& row) {
            return !parentStillThere(FileReference{row.parent, row.parentSequence});
        });
        m_observer.stage(kStoringDirectoriesStage);
        results::PlacePendingFolders(m_tree, m_pending, kRootKey,
                                     [this] { return ensureMiscellaneous(); });
        m_observer.progress(rows, rows);
        PlaceOrphanFiles(
            m_tree, m_files, kRootKey,
            [this](const results::FileRow& row) {
                return !parentStillThere(FileReference{row.parentKey, row.parentSequence});
            },
            [this] { return ensureMiscellaneous(); });
        m_tree.expand(m_tree.root());
        // Volumes are built only after the tree is complete, from the evidence gathered while
        // scanning; dropMirrorCopies needs them.
        m_out.volumes = FindVolumesFrom(m_reader, m_request, m_evidence);
        dropMirrorCopies();
        m_out.folders = m_tree.folderRecordCount();
        m_out.files = m_files.size();
    }

    // $MFTMirr holds copies of the $MFT's first four records: where the $MFT's own are found
    // too, the copies are no files of their own.
    void dropMirrorCopies() {
        const auto isCopy = [this](const results::FileRow& row) {
            const DeepNtfsVolume* volume = VolumeOfRecord(m_out.volumes, row.location);
            // Copies are dropped only for a volume whose own $MFT copy of record 0 was found, so
            // the files are still listed once.
            if (volume == nullptr || volume->geometry.mftStartSector == 0) {
                return false;
            }
            const std::uint64_t mirror = volume->geometry.mftMirrSector;
            return mirror != 0 && row.location >= mirror &&
                   row.location - mirror < kMirroredRecords * kSectorsPerMftRecord;
        };
        // Nothing is rebuilt unless some row is a copy. Otherwise the kept rows are copied out
        // before the table is cleared and filled again in their original order.
        const auto rows = m_files.rows();
        if (std::none_of(rows.begin(), rows.end(), isCopy)) {
            return;
        }
        std::vector<results::FileRow> kept;
        kept.reserve(rows.size());
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
                     [&](const results::FileRow& row) { return !isCopy(row); });
        m_files.clear();
        m_files.reserve(kept.size());
        for (const results::FileRow& row : kept) {
            m_files.add(row);
        }
    }

    disk::SectorReader& m_reader;
    const NtfsDeepRequest& m_request;
    results::ResultsTree& m_tree;
    results::FileTable& m_files;
    ScanObserver& m_observer;
    std::stop_token m_stop;
    NtfsDeepOutcome& m_out;

    std::array<std::byte, kMftRecordSize> m_record{};
    // One entry per folder key placed, checked by parentStillThere against the parent references
    // of later records.
    std::unordered_map<std::uint32_t, std::uint32_t> m_folderSeen;  // key -> SeenOf its record
    std::vector<PendingFolder> m_pending;
    std::vector<Nameless> m_nameless;
    std::vector<ExtensionName> m_extensionNames;
    VolumeEvidence m_evidence;
    TreeItem m_misc = 0;
    base::ProgressThrottle m_throttle;
};

}  // namespace

NtfsDeepOutcome RunNtfsDeepSearch(disk::SectorReader& reader, const NtfsDeepRequest& request,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  ScanObserver& observer, std::stop_token stop) {
    NtfsDeepOutcome outcome;
    DeepScan(reader, request, tree, files, observer, std::move(stop), outcome).run();
    return outcome;
}

std::vector<DeepNtfsVolume> FindNtfsVolumes(disk::SectorReader& reader,
                                            const NtfsDeepRequest& request,
                                            const results::FileTable& files) {
    VolumeEvidence evidence;
    // No boot sectors are collected here, so the volumes come only from the partition table, the
    // range's start and the records.
    for (const results::FileRow& row : files.rows()) {
        if (row.kind != results::LocationKind::NtfsRecord) {
            continue;
        }
        evidence.recordSectors.push_back(row.location);
        // A row loaded from a recovery log has no record number yet: $MFT and $MFTMirr are
        // among the files of the root folder.
        const bool unread = (row.flags & results::kFileDeletedUnread) != 0;
        // A row loaded from a recovery log has no record number yet, so every such row in the root
        // folder is tried as a possible $MFT or $MFTMirr copy.
        if (unread ? row.parentKey == kRootKey : row.recordNumber <= 1) {
            evidence.systemSectors.push_back(row.location);
        }
    }
    std::sort(evidence.recordSectors.begin(), evidence.recordSectors.end());
    return FindVolumesFrom(reader, request, evidence);
}

std::unordered_map<std::uint32_t, std::uint64_t> FindFolderSectors(
    disk::SectorReader& reader, std::span<const DeepNtfsVolume> volumes,
    const results::ResultsTree& tree) {
    std::unordered_map<std::uint32_t, std::uint64_t> sectors;
    std::vector<std::byte> record(kMftRecordSize);
    // Each folder key is looked up once. Miscellaneous has no record and is skipped.
    for (const results::RecoveredItem& folder : tree.folderNodeList()) {
        if (folder.key == MiscellaneousKey || sectors.contains(folder.key)) {
            continue;
        }
        for (const DeepNtfsVolume& volume : volumes) {
            const std::uint64_t sector = MapRecordToSector(volume.mftRuns, folder.key);
            // Volumes are tried in order. The first one whose $MFT maps the key to a sector
            // holding a base folder record with that number gives the sector.
            if (sector == 0 || !ReadMftRecord(reader, volume.mftRuns, folder.key, record)) {
                continue;
            }
            const auto header = ReadRecordHeader(record);
            if (header && header->recordNumber == folder.key && header->baseRecord == 0 &&
                (header->state == kStateFolder || header->state == kStateDeletedFolder)) {
                sectors.emplace(folder.key, sector);
                break;
            }
        }
    }
    return sectors;
}

const DeepNtfsVolume* VolumeOfRecord(std::span<const DeepNtfsVolume> volumes,
                                     std::uint64_t recordSector) {
    // `volumes` must be in ascending order of start. The result is the last volume starting at or
    // before the sector, or nullptr when the sector comes before every volume.
    const auto after = std::upper_bound(volumes.begin(), volumes.end(), recordSector,
                                        [](std::uint64_t sector, const DeepNtfsVolume& v) {
                                            return sector < v.geometry.partitionStart;
                                        });
    return after == volumes.begin() ? nullptr : &*(after - 1);
}

}  // namespace engine::ntfs
