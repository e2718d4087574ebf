/*
 * Prepares a partition for a search, runs the basic search for its file system and lists folders
 * of the results. PrepareSearch fills in the file system from the boot sector when it is unknown
 * and computes the partition's parameters, recording in its outcome why it could not.
 * RunBasicSearch hands the computed parameters to the NTFS or FAT search, which fills the results
 * tree, and turns the search's counters into readable problem texts; when no search can run, tree
 * and file table are reset to a bare root. ListFolder then lists one folder of that tree with the
 * same session, reading the deep volumes when the session was deep.
 */
#include "session/search_session.h"

#include <algorithm>
#include <array>

#include "fat/fat_folder_listing.h"
#include "fat/folder_entries.h"
#include "ntfs/ntfs_folder_listing.h"
#include "partition/boot_sector.h"
#include "platform/local_time.h"
#include "results/date_time_text.h"

namespace engine::session {

bool PreparedSearch::searchable() const {
    const bool fat = params.fileSystem == partition::FileSystem::Fat16 ||
                     params.fileSystem == partition::FileSystem::Fat32;
    // FAT with damaged parameters can still be searched; the FAT search below is told whether its
    // geometry was computed.
    return computed() || (fat && outcome.kind == base::Outcome::Kind::Damaged);
}

PreparedSearch PrepareSearch(disk::SectorReader& reader,
                             const partition::PartitionParams& partition) {
    PreparedSearch prepared;
    prepared.params = partition;
    partition::PartitionParams& params = prepared.params;
    // The boot sector is read only when the file system is not already known.
    if (params.fileSystem == partition::FileSystem::Unknown) {
        std::vector<std::byte> sector(disk::kSectorSize);
        disk::ReadError error;
        if (!reader.read(params.startSector, sector, &error)) {
            prepared.outcome = base::Outcome::readFailed(params.startSector, error.message);
            return prepared;
        }
        // A boot sector that is recognised as neither file system ends the preparation with a
        // not-this-file-system outcome.
        params.fileSystem = partition::RecogniseBootSector(sector);
        if (params.fileSystem == partition::FileSystem::Unknown) {
            prepared.outcome = base::Outcome::notThisFileSystem({});
            return prepared;
        }
    }
    std::string why;
    // A failure marks the outcome damaged but the partially filled parameters are still returned.
    if (!partition::ComputePartitionParams(reader, params, &why)) {
        prepared.outcome = base::Outcome::damaged(params.startSector, why);
    }
    return prepared;
}

std::uint16_t TimeNow() {
    const platform::TimeOfDay now = platform::LocalTimeOfDay();
    // The current local time packed as a DOS time, the default time for the miscellaneous folder.
    return results::PackDosTime(now.hour, now.minute, now.second);
}

ntfs::NtfsGeometry NtfsGeometryOf(const partition::PartitionParams& params) {
    ntfs::NtfsGeometry geometry;
    // The partition start of the NTFS geometry is the cluster-0 sector, not the partition's start
    // sector.
    geometry.partitionStart = params.ntfs.cluster0Sector;
    geometry.sectorsPerCluster = params.ntfs.sectorsPerCluster;
    geometry.mftStartSector = params.ntfs.mftSector;
    geometry.sectorsPerMftRecord = params.ntfs.sectorsPerMftRecord;
    geometry.mftMirrSector = params.ntfs.mftMirrSector;
    return geometry;
}

namespace {

// The sector after the volume's last one: the partition's end, or further when the boot sector
// at its start makes the file system larger (an image of the volume alone is listed only up to
// the end of the image).
std::uint64_t VolumeEnd(disk::SectorReader& reader, const partition::PartitionParams& params) {
    std::uint64_t end = params.endSector;
    const std::uint64_t start = params.startSector;
    std::array<std::byte, disk::kSectorSize> sector{};
    // An unreadable boot sector, or one past the source's end, leaves the partition's end
    // unchanged.
    if (start >= reader.sectorCount() || !reader.read(start, sector)) {
        return end;
    }
    std::uint64_t size = 0;
    if (params.fileSystem == partition::FileSystem::Ntfs) {
        const auto boot = partition::ParseNtfsBootSector(sector);
        // The NTFS size is used only when both the signature and the NTFS text are present.
        if (boot && boot->signature && boot->ntfsText) {
            size = boot->totalSectors;
        }
    } else if (partition::RecogniseBootSector(sector) == params.fileSystem) {
        const auto boot = partition::ParseFatBootSector(sector);
        if (boot && boot->signature) {
            size = boot->totalSectors();
        }
    }
    // A damaged size field could claim anything; it is believed only as far as 64-bit sector
    // numbers go.
    if (size > 0 && size <= UINT64_MAX - start) {
        // The larger end is taken, so a smaller recorded size never makes the volume shorter than
        // the partition.
        end = std::max(end, start + size);
    }
    return end;
}

}  // namespace

std::uint32_t BasicSearchSession::rootKey() const {
    return fileSystem == partition::FileSystem::Ntfs ? results::kNtfsRootKey : fat::kFatRootKey;
}

BasicSearchSession RunBasicSearch(disk::SectorReader& reader, const BasicSearchSetup& setup,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  ScanObserver& observer, std::stop_token stop) {
    BasicSearchSession session;
    session.fileSystem = setup.params.fileSystem;
    // A source cut short (a truncated image, a copy that ended early) loses everything past
    // its end as surely as unreadable sectors would, and is reported the same way.
    if (setup.params.fileSystem != partition::FileSystem::Unknown) {
        // A volume running past the source is only reported; the search still runs.
        const std::uint64_t volumeEnd = VolumeEnd(reader, setup.params);
        if (volumeEnd > reader.sectorCount()) {
            session.problems.push_back("the volume ends at sector " + std::to_string(volumeEnd) +
                                       ", the source at " + std::to_string(reader.sectorCount()));
        }
    }
    switch (setup.params.fileSystem) {
        case partition::FileSystem::Ntfs: {
            // Without record 0 where the boot sector says, its copy in $MFTMirr can still give
            // the $MFT's runs.
            if (!setup.paramsComputed ||
                (setup.params.ntfs.mftSector == 0 && setup.params.ntfs.mftMirrSector == 0)) {
                tree.clear();
                files.clear();
                tree.ensureRoot();
                return session;
            }
            ntfs::BasicSearchRequest request;
            request.geometry = NtfsGeometryOf(setup.params);
            request.unnamedFolders = setup.unnamedFolders;
            request.miscellaneousTime = setup.miscellaneousTime.value_or(TimeNow());
            request.readFileDetails = setup.readFileDetails;
            session.ntfs = ntfs::RunNtfsBasicSearch(reader, request, tree, files, observer, stop);
            // The NTFS search counts as searched even when problems are recorded below.
            session.searched = true;
            session.end = session.ntfs.end;
            const auto& out = session.ntfs;
            if (!out.runListError.empty()) {
                session.problems.push_back(out.runListError);
            }
            if (!out.rootRecordProblem.empty()) {
                session.problems.push_back(out.rootRecordProblem);
            }
            // Unreadable records are summed up in one line naming only the first sector and its
            // error.
            if (out.unreadableRecords > 0) {
                session.problems.push_back(std::to_string(out.unreadableRecords) +
                                           " MFT records could not be read, the first at sector " +
                                           std::to_string(out.firstUnreadableSector) + ": " +
                                           out.firstReadError);
            }
            return session;
        }
        case partition::FileSystem::Fat16:
        case partition::FileSystem::Fat32: {
            // The FAT search is not given the file table, so it is cleared here instead.
            files.clear();
            fat::FatSearchRequest request;
            request.partition = setup.params;
            request.geometryComputed = setup.paramsComputed;
            request.miscellaneousTime = setup.miscellaneousTime.value_or(TimeNow());
            request.prompter = setup.prompter;
            session.fat = fat::RunFatBasicSearch(reader, request, tree, observer, stop);
            // For FAT a search counts only when its geometry was found.
            session.searched = session.fat.geometryFound;
            session.end = session.fat.end;
            const auto& out = session.fat;
            // The geometry failure is reported only for a scan that completed, so a stopped scan
            // does not claim it.
            if (!out.geometryFound && out.end == ScanEnd::Completed) {
                session.problems.emplace_back(fat::kGeometryFailureText);
            }
            if (out.unreadableClusters > 0) {
                session.problems.push_back(
                    std::to_string(out.unreadableClusters) +
                    " clusters could not be read, folders there are missing; the first at sector " +
                    std::to_string(out.firstUnreadableSector) + ": " + out.firstReadError);
            }
            // Folders whose first cluster could not be read are still listed, and this line says
            // how many and where the first one is.
            if (out.keptFolders > 0) {
                session.problems.push_back(
                    std::to_string(out.keptFolders) +
                    " folders are listed without their first cluster, which could not be read; "
                    "the first, \"" +
                    out.firstKeptFolder + "\", at sector " + std::to_string(out.firstKeptSector) +
                    ": " + out.firstKeptError);
            }
            return session;
        }
        case partition::FileSystem::Unknown:
            break;
    }
    // An unknown file system falls through to the same bare-root reset as an unusable NTFS volume.
    tree.clear();
    files.clear();
    tree.ensureRoot();
    return session;
}

results::FolderListing ListFolder(const BasicSearchSession& session, disk::SectorReader& reader,
                                  results::ResultsTree& tree, results::FileTable& files,
                                  results::TreeItem folder, std::stop_token stop) {
    if (session.fileSystem == partition::FileSystem::Ntfs) {
        ntfs::NtfsListingSource source{&reader,
                                       session.ntfs.runs,
                                       session.ntfs.sectorsPerCluster,
                                       session.ntfs.partitionStart,
                                       {}};
        if (session.deep) {
            // A deep session also passes its NTFS volumes, so records are read with their own
            // volume's geometry.
            source.volumes = session.ntfsVolumes;
        }
        return ntfs::ListNtfsFolder(tree, files, folder, source, std::move(stop));
    }
    if (session.deep) {
        return fat::ListDeepFatFolder(tree, folder, reader, session.fatVolumes, std::move(stop));
    }
    // An unsearched FAT session has no volume to read, so the rows come only from the tree with
    // DOS times.
    if (!session.searched) {
        results::FolderListing listing;
        results::AppendFolderRows(tree, folder, results::FolderTimes::Dos, listing);
        return listing;
    }
    return fat::ListFatFolder(tree, folder, reader, session.fat.volume, std::move(stop));
}

}  // namespace engine::session
