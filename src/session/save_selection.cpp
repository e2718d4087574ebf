/*
 * Locates the data of recovered files and writes a user's selection of them to a destination
 * folder. Each locator turns a listing row into a LocatedFile: NTFS locators read the file's MFT
 * record at sector `row.self`, FAT locators follow the chain from the first cluster `row.self`,
 * and the deep variants first pick the volume the row belongs to. MakeFileLocator chooses among
 * the four from the session's file system and deep flag. SaveSelectionTo first lists every chosen
 * folder to build a full plan, then creates folders lazily in plan order as their files come,
 * writes each file, and sets folder times last. SaveForViewing writes a single file under a free
 * numbered name.
 */
#include "session/save_selection.h"

#include <algorithm>
#include <optional>

#include "fat/fat_chain.h"
#include "ntfs/file_data.h"
#include "ntfs/mft_record.h"
#include "session/save_names.h"

namespace engine::session {

namespace {

// Shared location text of both NTFS locators, e.g. record 5 at sector 2048 gives "MFT record 5 at
// sector 2048".
std::string RecordLocation(std::uint64_t number, std::uint64_t sector) {
    return "MFT record " + std::to_string(number) + " at sector " + std::to_string(sector);
}

}  // namespace

LocatedFile NtfsFileLocator::locate(const results::ListRow& row) {
    // The record number comes from the file table only when the row's index is in range; otherwise
    // 0 is used for the lookup and in the location text.
    const std::uint64_t number =
        row.fileRow < m_files.size() ? m_files.row(row.fileRow).recordNumber : 0;
    LocatedFile data =
        FromNtfs(ntfs::LocateFileData(m_reader, m_mftRuns, m_geometry, row.self, number));
    data.location = RecordLocation(number, row.self);
    data.locationSector = row.self;
    return data;
}

SourceTimes NtfsFileLocator::folderTimes(const results::RecoveredItem& folder) {
    // The folder of files whose own folder is gone has no record.
    if (folder.name == results::kMiscellaneousName) {
        return {};
    }
    // Buffer of exactly one MFT record, filled by ReadMftRecord for the folder whose record number
    // is its key.
    std::vector<std::byte> record(ntfs::kMftRecordSize);
    disk::ReadError error;
    if (!ntfs::ReadMftRecord(m_reader, m_mftRuns, folder.key, record, &error)) {
        SourceTimes none;
        // The reader's message is appended after ": " only when it has one, so an empty message
        // ends the text at "cannot be read".
        none.problem = "its times are unknown: MFT record " + std::to_string(folder.key) +
                       " cannot be read" + (error.message.empty() ? "" : ": " + error.message);
        return none;
    }
    const auto times = ntfs::ReadRecordTimes(record);
    // A record without readable times gives empty times with no problem text, unlike an unreadable
    // record.
    return times ? FromFileTimes(times->modified, times->accessed) : SourceTimes{};
}

LocatedFile DeepNtfsFileLocator::locate(const results::ListRow& row) {
    const std::uint64_t number =
        row.fileRow < m_files.size() ? m_files.row(row.fileRow).recordNumber : 0;
    // Each file is read with the geometry and $MFT runs of the volume chosen from the record's own
    // sector.
    const ntfs::DeepNtfsVolume* volume = ntfs::VolumeOfRecord(m_volumes, row.self);
    // With no volume the file is not found, but its location is still filled in so the report can
    // point at the record.
    if (volume == nullptr) {
        LocatedFile data;
        data.whyNotFound = "no NTFS volume was found in front of its MFT record (sector " +
                           std::to_string(row.self) + ")";
        data.location = RecordLocation(number, row.self);
        data.locationSector = row.self;
        return data;
    }
    LocatedFile data = FromNtfs(
        ntfs::LocateFileData(m_reader, volume->mftRuns, volume->geometry, row.self, number));
    data.location = RecordLocation(number, row.self);
    data.locationSector = row.self;
    // Without the volume's $MFT runs its extension records cannot be found: say why.
    if (volume->mftRuns.empty() && !volume->mftRunsError.empty()) {
        // The note goes on whichever message describes this file: the incomplete text if it was
        // found, the not-found text otherwise.
        std::string& reason = data.found ? data.incomplete : data.whyNotFound;
        // Only a file that already has a problem gets the volume's $MFT error; a file read in full
        // is left without it.
        if (!reason.empty()) {
            reason += " (" + volume->mftRunsError + ")";
        }
    }
    return data;
}

LocatedFile FatFileLocator::locate(const results::ListRow& row) {
    LocatedFile data;
    data.location = "cluster " + std::to_string(row.self);
    // Cluster numbering starts at 2, so only clusters 2 up to 32 bits have a data sector to show;
    // 0 and 1 get the location text without a sector.
    if (row.self >= 2 && row.self <= UINT32_MAX) {
        data.locationSector = m_volume.clusterSector(row.self);
        data.location += " at sector " + std::to_string(data.locationSector);
    }
    // A value past 32 bits cannot be a FAT cluster, and the cast below would otherwise cut it to a
    // different cluster.
    if (row.self > UINT32_MAX) {
        data.whyNotFound = "its first cluster " + std::to_string(row.self) + " is not a cluster";
        return data;
    }
    // The listing shows a damaged size bounded; the bound is worked out again here from the
    // size the entry records.
    const std::uint64_t recorded = std::max(row.size, row.recordedSize);
    fat::FileDataLayout layout = fat::LocateFileData(
        m_reader, m_volume, static_cast<std::uint32_t>(row.self), recorded, row.deleted);
    // Found even when truncated or broken: every shortfall goes into `incomplete`, never
    // `whyNotFound`.
    data.found = true;
    data.size = layout.size;
    // The layout gives a single size, so the initialized size is the same as the size.
    data.initializedSize = layout.size;
    data.times = FromDosTimes(row.dosDate, row.dosTime, row.dosAccessDate);
    data.runs.reserve(layout.extents.size());
    for (const auto& extent : layout.extents) {
        // Each extent becomes one run of first sector and sector count, in file order.
        data.runs.push_back({extent.firstSector, extent.sectorCount});
    }
    std::vector<std::string> problems;
    // A truncated file reports only that nothing could be read; the size-damaged text is given
    // only when the file was not truncated.
    if (layout.truncated) {
        problems.push_back("its first cluster " + std::to_string(row.self) +
                           " is not a cluster of the volume; none of its " +
                           std::to_string(layout.recordedSize) + " bytes could be read");
    } else if (layout.sizeDamaged()) {
        problems.push_back(ntfs::SizeFieldDamagedText(layout.recordedSize, layout.size));
    }
    if (layout.pastSourceEndAfter) {
        problems.push_back("its clusters from byte " + std::to_string(*layout.pastSourceEndAfter) +
                           " on lie past the end of the source; the rest is zeros");
    }
    if (layout.chainBrokenAfter) {
        problems.push_back("cluster chain broken after " +
                           std::to_string(*layout.chainBrokenAfter) + " bytes" +
                           (layout.size > *layout.chainBrokenAfter ? "; the rest is zeros" : ""));
    }
    // A FAT read error is reported only where it affected this file: a broken chain, or clusters
    // assumed to be consecutive.
    if (!layout.fatReadError.empty() &&
        (layout.chainBrokenAfter || layout.source == fat::DataSource::Consecutive)) {
        problems.push_back("the FAT could not be read (" + layout.fatReadError + ")" +
                           (layout.source == fat::DataSource::Consecutive
                                ? ", so its clusters were taken to be consecutive"
                                : ""));
    }
    for (const std::string& problem : problems) {
        // Joins the problems with "; ", e.g. two problems give "a; b".
        data.incomplete += (data.incomplete.empty() ? "" : "; ") + problem;
    }
    return data;
}

namespace {

// A FAT folder's entry date and time, kept in the tree.
SourceTimes FatFolderTimes(const results::RecoveredItem& folder) {
    // "Root" and the folder of files without one have no entry, so no date.
    if (folder.firstTimeStamp == 0) {
        // A zero first stamp marks a folder without an entry of its own.
        return {};
    }
    // The low 16 bits of each stamp are used as the DOS date and time; there is no access date, so
    // 0 is passed.
    return FromDosTimes(static_cast<std::uint16_t>(folder.firstTimeStamp),
                        static_cast<std::uint16_t>(folder.secondTimeStamp), 0);
}

}  // namespace

SourceTimes FatFileLocator::folderTimes(const results::RecoveredItem& folder) {
    return FatFolderTimes(folder);
}

SourceTimes DeepFatFileLocator::folderTimes(const results::RecoveredItem& folder) {
    return FatFolderTimes(folder);
}

LocatedFile DeepFatFileLocator::locate(const results::ListRow& row) {
    // `row.volume` holds the cluster-0 sector of the volume the row came from, which
    // VolumeOfFolder matches against the search's volumes.
    const fat::FatDeepVolume* volume = fat::VolumeOfFolder(m_volumes, row.volume);
    if (volume == nullptr) {
        LocatedFile data;
        data.whyNotFound = "no volume found by the search has its cluster 0 at sector " +
                           std::to_string(row.volume);
        return data;
    }
    // A FatFileLocator for the matched volume is built for each file; its constructor copies the
    // volume into its member.
    return FatFileLocator(m_reader, volume->volume).locate(row);
}

std::unique_ptr<FileLocator> MakeFileLocator(const BasicSearchSession& session,
                                             const partition::PartitionParams& params,
                                             disk::SectorReader& reader,
                                             const results::FileTable& files) {
    // Deep NTFS is tested first because the plain NTFS test below would also match it; every file
    // system other than NTFS is treated as FAT.
    if (session.fileSystem == partition::FileSystem::Ntfs && session.deep) {
        return std::make_unique<DeepNtfsFileLocator>(reader, session.ntfsVolumes, files);
    }
    if (session.fileSystem == partition::FileSystem::Ntfs) {
        return std::make_unique<NtfsFileLocator>(reader, session.ntfs.runs, NtfsGeometryOf(params),
                                                 files);
    }
    if (session.deep) {
        return std::make_unique<DeepFatFileLocator>(reader, session.fatVolumes);
    }
    return std::make_unique<FatFileLocator>(reader, session.fat.volume);
}

std::vector<results::TreeItem> CheckedFolders(const results::ResultsTree& tree) {
    std::vector<results::TreeItem> found;
    // A root of 0 means the tree is empty, so nothing is checked.
    if (tree.root() == 0) {
        return found;
    }
    // Depth first without recursion: a damaged disk can nest folders very deep.
    std::vector<results::TreeItem> stack{tree.root()};
    while (!stack.empty()) {
        const results::TreeItem item = stack.back();
        stack.pop_back();
        // A checked folder is taken whole and its descendants are not visited, so a checked folder
        // inside a checked folder is never returned twice.
        if (tree.checkState(item) == results::CheckState::Checked) {
            found.push_back(item);
            continue;
        }
        std::vector<results::TreeItem> children;
        for (results::TreeItem child = tree.firstChild(item); child != 0;
             child = tree.nextSibling(child)) {
            children.push_back(child);
        }
        // Children are pushed in reverse so the first child is popped next; children a, b, c give
        // a stack ending c, b, a, and a is visited first.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return found;
}

namespace {

// One folder to be created; `path` is its destination path built from cleaned names, and `item`
// finds it in the tree again for its times.
struct PlannedFolder {
    std::string name;  // as listed
    std::string path;
    std::string treePath;  // "Root/a", the names as listed
    results::TreeItem item = 0;
};

struct PlannedFile {
    std::size_t folder = 0;  // index into the planned folders; SIZE_MAX: the destination
    results::ListRow row;
};

// Marks a selected file saved straight into the destination instead of into a planned folder; it
// equals SIZE_MAX.
constexpr std::size_t kDestination = static_cast<std::size_t>(-1);

// "Root/a/b" for a folder of the tree, its names as listed (bounded by the tree's depth).
std::string TreePath(const results::ResultsTree& tree, results::TreeItem item) {
    std::vector<std::string_view> names;
    // At most itemCount + 1 names are collected, so a parent loop in a damaged tree cannot make
    // this run forever.
    for (results::TreeItem at = item; at != 0 && names.size() <= tree.itemCount();
         at = tree.parent(at)) {
        names.push_back(tree.name(at));
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += (path.empty() ? "" : "/") + std::string(*it);
    }
    return path;
}

}  // namespace

void SaveSelectionTo(const std::string& destination, const SaveSelection& selection,
                     const results::ResultsTree& tree, const FolderLister& lister,
                     FileLocator& locator, FileSaver& saver) {
    // A destination that cannot be opened refuses each folder and file below, naming why.
    saver.setDestination(destination);
    // The observer may be null; every call to it below is guarded.
    SaveObserver* observer = saver.observer();
    if (observer != nullptr) {
        // Gathering is shown while every folder is listed, before any counts exist.
        observer->gathering(true);
    }
    // First the whole plan, so that the progress display knows the totals.
    std::vector<PlannedFolder> folders;
    std::vector<PlannedFile> files;
    struct Pending {
        results::TreeItem item;
        std::string name;
        std::string path;
        std::string treePath;
    };
    std::vector<Pending> stack;
    // Pushed in reverse so the first selected folder is popped first.
    for (auto it = selection.folders.rbegin(); it != selection.folders.rend(); ++it) {
        const std::string name(tree.name(*it));
        // The destination path uses the cleaned name, while the tree path keeps the name as listed
        // for reports.
        stack.push_back({*it, name, destination + "/" + CleanPathName(name), TreePath(tree, *it)});
    }
    // A stop leaves the remaining folders out of the plan; files already planned are still walked
    // below and reported as not written.
    while (!stack.empty() && !saver.stopped()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        // The index this folder is about to get, so its files can refer to it.
        const std::size_t index = folders.size();
        // Folders are recorded in pop order, a depth-first preorder in which each parent comes
        // before everything below it; the making loop relies on that to create parents first.
        folders.push_back({at.name, at.path, at.treePath, at.item});
        results::FolderListing listing = lister(at.item);
        std::vector<Pending> subfolders;
        for (results::ListRow& row : listing.rows) {
            if (row.isFolder) {
                subfolders.push_back({row.treeItem, row.name,
                                      at.path + "/" + CleanPathName(row.name),
                                      at.treePath + "/" + row.name});
            } else {
                // File rows are moved out of the listing, which is dropped at the end of the
                // iteration.
                files.push_back({index, std::move(row)});
            }
        }
        // Reversed like the selection, so the first listed subfolder is planned next.
        stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                     std::make_move_iterator(subfolders.rend()));
    }
    // Loose selected files come after every planned folder's files.
    for (const results::ListRow& row : selection.files) {
        files.push_back({kDestination, row});
    }
    if (observer != nullptr) {
        observer->gathering(false);
    }

    // Folders are made as their files come, in plan order: a folder that cannot be made takes
    // its files with it, each reported.
    std::vector<char> made(folders.size(), 0);  // 0 not yet, 1 made, 2 failed
    std::uint64_t foldersDone = 0;
    std::uint64_t filesDone = 0;
    // Sends both done counts against both planned totals to the observer, if there is one.
    const auto report = [&] {
        if (observer != nullptr) {
            observer->counts(filesDone, files.size(), foldersDone, folders.size());
        }
    };
    report();
    // Each folder is attempted once; a failure counts as done too, so the folder count reaches its
    // total either way.
    const auto makeFolder = [&](std::size_t index) {
        if (made[index] == 0) {
            made[index] = saver.makeFolder(folders[index].name, folders[index].path) ? 1 : 2;
            ++foldersDone;
            report();
        }
        return made[index] == 1;
    };
    // Every folder with an index below this one has been attempted.
    std::size_t nextFolder = 0;
    for (const PlannedFile& file : files) {
        // Empty folders are made too, in their turn.
        const std::size_t upTo = file.folder == kDestination ? folders.size() : file.folder + 1;
        // After a stop no further folder is attempted, and the files below are reported as not
        // written.
        for (; nextFolder < upTo && !saver.stopped(); ++nextFolder) {
            makeFolder(nextFolder);
        }
        const std::string folderPath =
            file.folder == kDestination ? destination : folders[file.folder].path;
        const std::string path = folderPath + "/" + CleanPathName(file.row.name);
        const std::string treePath = file.folder == kDestination
                                         ? file.row.name
                                         : folders[file.folder].treePath + "/" + file.row.name;
        std::optional<LocatedFile> data;
        // A file skipped after a stop is still reported, passed to the observer and counted.
        if (saver.stopped()) {
            saver.notWritten(file.row.name, path, "saving was stopped before this file");
        } else if (file.folder != kDestination && made[file.folder] != 1) {
            saver.notWritten(file.row.name, path,
                             "its folder " + folderPath + " could not be created");
        } else {
            // Locating reads the source, so it is shown as gathering.
            if (observer != nullptr) {
                observer->gathering(true);
            }
            data = locator.locate(file.row);
            if (observer != nullptr) {
                observer->gathering(false);
            }
            saver.save(file.row.name, path, *data);
        }
        if (observer != nullptr) {
            // The located data is passed only when the file was located; skipped files pass null.
            observer->fileAttempted(
                {file.row, treePath, path, data ? &*data : nullptr, saver.lastFile()});
        }
        ++filesDone;
        report();
    }
    // Folders after the last file's folder, such as trailing empty ones or all of them when there
    // are no files.
    for (; nextFolder < folders.size() && !saver.stopped(); ++nextFolder) {
        makeFolder(nextFolder);
    }
    // Last, once nothing more is written into them, the folders get their own times.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The tree may have no recovered item for a folder; such folders, and those not made, get
        // no times.
        const results::RecoveredItem* item = tree.folder(folders[i].item);
        if (made[i] == 1 && item != nullptr) {
            saver.setFolderTimes(folders[i].name, folders[i].path, locator.folderTimes(*item));
        }
    }
}

std::string SaveForViewing(FileSaver& saver, const std::string& folder, int& counter,
                           std::string_view name, const LocatedFile& data) {
    // When the folder cannot be used the reason goes into the summary under the file's name and an
    // empty path is returned.
    if (!saver.setDestination(folder)) {
        saver.notWritten(name, folder, saver.destinationProblem());
        return {};
    }
    const std::string extension = CleanExtension(name);
    // The folder is private, so a taken name can only be an earlier copy: take the next number.
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string path = folder + "/TQX" + std::to_string(counter++) + "." + extension;
        if (saver.exists(path)) {
            continue;
        }
        std::string written;
        const SaveOutcome outcome = saver.save(name, path, data, false, &written);
        // An incomplete copy is still returned for viewing; any other outcome gives an empty path.
        return outcome == SaveOutcome::Written || outcome == SaveOutcome::Incomplete ? written : "";
    }
    saver.notWritten(name, folder, "no free name for a temporary copy");
    return {};
}

}  // namespace engine::session
