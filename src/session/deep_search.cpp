/*
 * Runs a Deep Search by handing the range to the NTFS or FAT searcher chosen in the setup, then
 * copies its results into a BasicSearchSession. The session's problems list collects readable
 * notes on the range, MFT runs and unreadable sectors. DeepVolumes turns the volumes found into
 * uniform summaries, NTFS volumes before FAT ones. VolumeStartOfRow maps a listed row back to the
 * cluster-0 sector of its volume. For NTFS it uses the folder sectors the search recorded; for FAT
 * it uses the volume value carried by folder records and file rows.
 */
#include "session/deep_search.h"

#include <utility>

namespace engine::session {

namespace {

// For example: "3 sectors could not be read, the first at sector 100: " followed by the first
// error text.
std::string UnreadableText(const disk::UnreadableSectors& unreadable) {
    return std::to_string(unreadable.count) + " sectors could not be read, the first at sector " +
           std::to_string(unreadable.first) + ": " + unreadable.firstError;
}

}  // namespace

BasicSearchSession RunDeepSearch(disk::SectorReader& reader, const DeepSearchSetup& setup,
                                 results::ResultsTree& tree, results::FileTable& files,
                                 ScanObserver& observer, std::stop_token stop) {
    BasicSearchSession session;
    session.fileSystem = setup.fileSystem;
    session.deep = true;
    // Worked out once, so either searcher gives "QVK_Miscellaneous" the same time of day. When the
    // setup gives none, the current time is used.
    const std::uint16_t miscellaneousTime = setup.miscellaneousTime.value_or(TimeNow());
    // A range past the source is only noted: setup.end is still handed to the searcher, and the
    // session's end comes from the searcher's result.
    if (setup.end > reader.sectorCount()) {
        session.problems.push_back("the range ends at sector " + std::to_string(setup.end) +
                                   ", the source at " + std::to_string(reader.sectorCount()) +
                                   ": the sectors past it were not searched");
    }
    switch (setup.fileSystem) {
        case partition::FileSystem::Ntfs: {
            ntfs::NtfsDeepRequest request;
            request.start = setup.start;
            request.end = setup.end;
            request.partitions = setup.partitions;
            request.miscellaneousTime = miscellaneousTime;
            auto out = ntfs::RunNtfsDeepSearch(reader, request, tree, files, observer, stop);
            session.searched = true;
            session.end = out.end;
            session.unreadable = out.unreadable;
            session.ntfsVolumes = std::move(out.volumes);
            session.ntfsFolderSectors = std::move(out.folderSectors);
            for (const auto& volume : session.ntfsVolumes) {
                if (!volume.mftRunsError.empty()) {
                    session.problems.push_back(volume.mftRunsError);
                }
            }
            break;
        }
        case partition::FileSystem::Fat16:
        case partition::FileSystem::Fat32: {
            // The FAT searcher is not given the file table, so it is emptied here. The NTFS
            // searcher receives both `tree` and `files`.
            files.clear();
            fat::FatDeepRequest request;
            request.start = setup.start;
            request.end = setup.end;
            request.fat32 = setup.fileSystem == partition::FileSystem::Fat32;
            request.miscellaneousTime = miscellaneousTime;
            auto out = fat::RunFatDeepSearch(reader, request, tree, observer, stop);
            session.searched = true;
            session.end = out.end;
            session.unreadable = out.unreadable;
            session.fatVolumes = std::move(out.volumes);
            break;
        }
        // Nothing is searched; both tables are only emptied.
        case partition::FileSystem::Unknown:
            tree.clear();
            files.clear();
            break;
    }
    // Done after every branch, so even an empty or unknown search leaves a "Root" item.
    tree.ensureRoot();
    if (session.unreadable.count > 0) {
        session.problems.push_back(UnreadableText(session.unreadable));
    }
    return session;
}

std::vector<DeepVolumeSummary> DeepVolumes(const BasicSearchSession& session) {
    std::vector<DeepVolumeSummary> summaries;
    // NTFS volumes are numbered 1, 2, … here, while FAT volumes keep the number their search
    // assigned.
    std::uint32_t number = 0;
    for (const auto& volume : session.ntfsVolumes) {
        DeepVolumeSummary summary;
        summary.number = ++number;
        summary.fileSystem = partition::FileSystem::Ntfs;
        summary.bootSector = volume.bootSector;
        summary.sectorsPerCluster = volume.geometry.sectorsPerCluster;
        summary.cluster0Sector = volume.geometry.partitionStart;
        summary.endSector = volume.endSector;
        summary.how = ntfs::VolumeSourceText(volume.source);
        summaries.push_back(std::move(summary));
    }
    for (const auto& found : session.fatVolumes) {
        const auto& params = found.volume.params;
        DeepVolumeSummary summary;
        summary.number = found.number;
        summary.fileSystem =
            found.volume.fat32 ? partition::FileSystem::Fat32 : partition::FileSystem::Fat16;
        summary.bootSector = found.bootSector;
        summary.sectorsPerCluster = params.sectorsPerCluster;
        summary.cluster0Sector = params.cluster0Sector;
        summary.firstFatSector = params.firstFatSector;
        summary.secondFatSector = params.secondFatSector;
        summary.endSector = found.volume.partitionEnd;
        summary.how = fat::DeepVolumeSourceText(found.source);
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

std::uint64_t VolumeStartOfRow(const BasicSearchSession& session, const results::ResultsTree& tree,
                               const results::ListRow& row) {
    if (session.fileSystem == partition::FileSystem::Ntfs) {
        const auto& volumes = session.ntfsVolumes;
        // A file lies on the volume in front of its record; a folder on the one in front of the
        // record it was found at, or, when that is not known (a loaded log), on the only volume.
        std::optional<std::uint64_t> sector;
        // A file's row.self is taken as the sector of its record, and the record's volume is the
        // one in front of it.
        if (!row.isFolder) {
            sector = row.self;
        } else if (row.self == results::MiscellaneousKey || row.self == results::kNtfsRootKey) {
            return 0;
        } else if (const auto at =
                       session.ntfsFolderSectors.find(static_cast<std::uint32_t>(row.self));
                   at != session.ntfsFolderSectors.end()) {
            sector = at->second;
        } else if (volumes.size() == 1) {
            return volumes.front().geometry.partitionStart;
        }
        const ntfs::DeepNtfsVolume* volume =
            sector ? ntfs::VolumeOfRecord(volumes, *sector) : nullptr;
        return volume != nullptr ? volume->geometry.partitionStart : 0;
    }
    if (session.fileSystem == partition::FileSystem::Fat16 ||
        session.fileSystem == partition::FileSystem::Fat32) {
        // A folder carries its volume in its record; a file in its row.
        if (row.isFolder) {
            // A FAT folder record holds its volume's cluster-0 sector in furtherValue. "Root" has
            // no record and "QVK_Miscellaneous" is excluded, so both give 0.
            const results::RecoveredItem* folder = tree.folder(row.treeItem);
            return folder != nullptr && folder->key != results::MiscellaneousKey
                       ? folder->furtherValue
                       : 0;
        }
        // A file row's volume counts only when one of the found FAT volumes matches it; otherwise
        // the result is 0.
        return fat::VolumeOfFolder(session.fatVolumes, row.volume) != nullptr ? row.volume : 0;
    }
    return 0;
}

}  // namespace engine::session
