#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_reader.h"
#include "fat/fat_deep_search.h"
#include "fat/fat_volume.h"
#include "ntfs/data_runs.h"
#include "ntfs/mft_table.h"
#include "results/file_table.h"
#include "results/folder_list.h"
#include "results/results_tree.h"
#include "session/file_saver.h"
#include "session/search_session.h"

namespace engine::session {

// Finds where the data of a file of a folder listing lies, by its file system's rules, on the
// one source that the save operation reads.
class FileLocator {
public:
    explicit FileLocator(disk::SectorReader& reader) : m_reader(reader) {}
    virtual ~FileLocator() = default;
    disk::SectorReader& source() const { return m_reader; }
    virtual LocatedFile locate(const results::ListRow& row) = 0;
    // The times of a folder of the results tree, for its saved copy; none by default.
    virtual SourceTimes folderTimes(const results::RecoveredItem& folder) {
        (void)folder;
        return {};
    }

protected:
    disk::SectorReader& m_reader;
};

// NTFS: a listed file is its MFT record (its sector in `self`, its number in the file table).
class NtfsFileLocator final : public FileLocator {
public:
    NtfsFileLocator(disk::SectorReader& reader, std::span<const ntfs::DataRun> mftRuns,
                    const ntfs::NtfsGeometry& geometry, const results::FileTable& files)
        : FileLocator(reader), m_mftRuns(mftRuns), m_geometry(geometry), m_files(files) {}
    LocatedFile locate(const results::ListRow& row) override;
    SourceTimes folderTimes(const results::RecoveredItem& folder) override;

private:
    std::span<const ntfs::DataRun> m_mftRuns;
    ntfs::NtfsGeometry m_geometry;
    const results::FileTable& m_files;
};

// NTFS after a Deep Search: each file is read with the geometry and the $MFT runs of the volume
// in front of its record.
class DeepNtfsFileLocator final : public FileLocator {
public:
    DeepNtfsFileLocator(disk::SectorReader& reader, std::span<const ntfs::DeepNtfsVolume> volumes,
                        const results::FileTable& files)
        : FileLocator(reader), m_volumes(volumes), m_files(files) {}
    LocatedFile locate(const results::ListRow& row) override;

private:
    std::span<const ntfs::DeepNtfsVolume> m_volumes;
    const results::FileTable& m_files;
};

// FAT: a listed file is its first cluster (`self`) and size; its clusters come from its chain,
// or consecutive ones when the chain is gone.
class FatFileLocator final : public FileLocator {
public:
    FatFileLocator(disk::SectorReader& reader, const fat::FatVolume& volume)
        : FileLocator(reader), m_volume(volume) {}
    LocatedFile locate(const results::ListRow& row) override;
    SourceTimes folderTimes(const results::RecoveredItem& folder) override;

private:
    fat::FatVolume m_volume;
};

// Deep Search on FAT: each listed file is located on the volume its row names (`volume`, the
// volume's cluster-0 sector), as FatFileLocator does on that volume.
class DeepFatFileLocator final : public FileLocator {
public:
    DeepFatFileLocator(disk::SectorReader& reader, std::vector<fat::FatDeepVolume> volumes)
        : FileLocator(reader), m_volumes(std::move(volumes)) {}
    LocatedFile locate(const results::ListRow& row) override;
    SourceTimes folderTimes(const results::RecoveredItem& folder) override;

private:
    std::vector<fat::FatDeepVolume> m_volumes;
};

// The locator for the results of a Basic or Deep Search session on `reader`.
std::unique_ptr<FileLocator> MakeFileLocator(const BasicSearchSession& session,
                                             const partition::PartitionParams& params,
                                             disk::SectorReader& reader,
                                             const results::FileTable& files);

// Lists one folder of the results (its subfolders and files), by its file system's rules.
using FolderLister = std::function<results::FolderListing(results::TreeItem)>;

// What the user chose to save: checked folders of the results tree, recreated below the
// destination under their own names with everything in them, and selected file rows, saved
// straight into the destination.
struct SaveSelection {
    std::vector<results::TreeItem> folders;
    std::vector<results::ListRow> files;
};

// The checked folders to save: every checked item whose parent is not itself checked ("Root"
// when everything is checked), in tree order.
std::vector<results::TreeItem> CheckedFolders(const results::ResultsTree& tree);

// Saves `selection` below the folder `destination` (which must exist): lists every folder to
// count what is to be done, then creates the folders and writes the files, reporting counts to
// the saver's observer. Deleted items are saved like the others. Names from disk are cleaned
// before they become paths. Nothing is written outside the destination: a symbolic link below
// it where a folder goes refuses that folder and what is in it. Every file not written or
// incomplete is in the saver's summary.
void SaveSelectionTo(const std::string& destination, const SaveSelection& selection,
                     const results::ResultsTree& tree, const FolderLister& lister,
                     FileLocator& locator, FileSaver& saver);

// "Open": copies a file into `folder` (the program's private temporary folder) as "TQX<n>."
// plus its cleaned extension, <n> counting up per run in `counter`. The copy's path, or empty
// when it was not written (the reason is in the saver's summary).
std::string SaveForViewing(FileSaver& saver, const std::string& folder, int& counter,
                           std::string_view name, const LocatedFile& data);

}  // namespace engine::session
