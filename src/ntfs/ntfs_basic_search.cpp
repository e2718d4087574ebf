#include "ntfs/ntfs_basic_search.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "base/progress_throttle.h"
#include "ntfs/mft_record.h"
#include "ntfs/parent_references.h"
#include "results/date_time_text.h"
#include "results/pending_folders.h"

namespace engine::ntfs {
namespace {

using results::MiscellaneousKey;
using results::PendingFolder;
using results::TreeItem;

constexpr std::uint32_t kRootKey = results::kNtfsRootKey;

// Follows the $MFT's runs forward: the virtual sectors of the walk only ever grow.
class RunCursor {
public:
    explicit RunCursor(const MftRunList& runs) : m_runs(runs) {}

    // Absolute sector of virtual sector `v` (0 in a sparse run) and how many sectors from there
    // on lie in the same run; {0, 0} beyond the runs.
    std::pair<std::uint64_t, std::uint64_t> locate(std::uint64_t v) {
        if (v < m_base) {
            m_index = 0;
            m_base = 0;
        }
        while (m_index < m_runs.size() && v - m_base >= m_runs[m_index].lengthSectors) {
            m_base += m_runs[m_index].lengthSectors;
            ++m_index;
        }
        if (m_index == m_runs.size()) {
            return {0, 0};
        }
        const DataRun& run = m_runs[m_index];
        const std::uint64_t into = v - m_base;
        return {run.sparse ? 0 : run.startSector + into, run.lengthSectors - into};
    }

private:
    const MftRunList& m_runs;
    std::size_t m_index = 0;
    std::uint64_t m_base = 0;
};

class MftWalk {
public:
    MftWalk(disk::SectorReader& reader, const BasicSearchRequest& request,
            results::ResultsTree& tree, results::FileTable& files, ScanObserver& observer,
            std::stop_token stop, BasicSearchOutcome& outcome)
        : m_reader(reader),
          m_request(request),
          m_tree(tree),
          m_files(files),
          m_observer(observer),
          m_stop(std::move(stop)),
          m_out(outcome),
          m_counter(request.unnamedFolders != nullptr ? *request.unnamedFolders : m_ownCounter) {}

    void run() {
        m_tree.clear();
        m_files.clear();
        m_tree.ensureRoot();
        m_miscTime = m_request.miscellaneousTime;

        MftLoad load = LoadMftRunList(m_reader, m_request.geometry);
        m_out.runs = std::move(load.runs);
        m_out.runListError = std::move(load.error);
        m_out.sectorsPerCluster = m_request.geometry.sectorsPerCluster;
        m_out.partitionStart = m_request.geometry.partitionStart;
        m_out.mftSectors = TotalSectors(m_out.runs);
        if (m_out.mftSectors >= kSectorsPerMftRecord) {
            walk();
            if (!m_rootSound && m_seen.size() > kRootRecordNumber) {
                const std::uint64_t sector = MapRecordToSector(m_out.runs, kRootRecordNumber);
                m_out.rootRecordProblem =
                    "The root folder's MFT record 5 is missing, unreadable or damaged (sector " +
                    std::to_string(sector) + " of " + m_reader.path() +
                    "); what lies in the root folder is listed under Root all the same";
            }
        }
        if (!m_tree.hasChildren(m_tree.root())) {
            ensureMiscellaneous();
        }
        m_observer.stage(kSearchingDirectoriesStage);
        resolveOrphans();
        m_observer.stage(kStoringDirectoriesStage);
        placePendingFolders();
        placeOrphanFiles();
        m_tree.expand(m_tree.root());
        m_out.folders = m_tree.folderRecordCount();
        m_out.files = m_files.size();
    }

private:
    TreeItem ensureMiscellaneous() {
        if (m_misc == 0) {
            m_misc =
                m_tree.AddFolderItem(m_tree.ensureRoot(), std::string(results::kMiscellaneousName),
                                     MiscellaneousKey, 0, m_miscTime, kRootKey, 0, 0);
        }
        return m_misc;
    }

    // Whether `parent` still names the record it was written for.
    bool parentStillThere(const FileReference& parent) const {
        // Record 5 is the root folder on every volume and is never reused: whatever names it is
        // in the root, even when its own record is lost or damaged.
        if (parent.record == kRootRecordNumber) {
            return true;
        }
        return parent.record < m_seen.size() && ReferenceStillNames(m_seen[parent.record], parent);
    }

    void reportProgress(bool force) {
        if (m_progressThrottle.due(force)) {
            m_observer.progress(m_out.sectorsRead, m_out.mftSectors);
        }
    }

    // Reads `count` virtual sectors of the $MFT from `v` on into `buffer`. Sparse sectors read
    // as zeros (no record there).
    bool readVirtual(RunCursor& cursor, std::uint64_t v, std::uint64_t count,
                     std::span<std::byte> buffer, disk::ReadError* error) {
        std::size_t at = 0;
        while (count > 0) {
            const auto [sector, available] = cursor.locate(v);
            if (available == 0) {
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.end(),
                          std::byte{0});
                return true;
            }
            const std::uint64_t take = std::min(count, available);
            const auto piece = buffer.subspan(at, take * 512);
            if (sector == 0) {
                std::fill(piece.begin(), piece.end(), std::byte{0});
            } else if (!m_reader.read(sector, piece, error)) {
                return false;
            }
            v += take;
            count -= take;
            at += piece.size();
        }
        return true;
    }

    void walk() {
        const MftRunList& runs = m_out.runs;
        const std::uint64_t records = m_out.mftSectors / kSectorsPerMftRecord;
        m_observer.stage("sectors scanned of total " + std::to_string(m_out.mftSectors));
        // Room for every record up front, capped by what the source can hold, so the tables
        // never double while the walk runs.
        const std::uint64_t expected =
            std::min<std::uint64_t>(records, m_reader.sectorCount() / kSectorsPerMftRecord);
        m_seen.reserve(static_cast<std::size_t>(expected));
        m_files.reserve(static_cast<std::size_t>(expected));

        const std::uint64_t batchRecords =
            std::max<std::uint64_t>(1, m_request.batchSectors / kSectorsPerMftRecord);
        std::vector<std::byte> buffer(
            static_cast<std::size_t>(std::min(batchRecords, records) * kMftRecordSize));
        RunCursor readCursor(runs);
        RunCursor sectorCursor(runs);
        reportProgress(true);
        for (std::uint64_t first = 0; first < records;) {
            if (m_stop.stop_requested()) {
                m_out.end = ScanEnd::Stopped;
                break;
            }
            const std::uint64_t count = std::min(batchRecords, records - first);
            const auto batch = std::span(buffer).first(count * kMftRecordSize);
            std::vector<bool> unreadable;
            disk::ReadError error;
            if (!readVirtual(readCursor, first * kSectorsPerMftRecord, count * kSectorsPerMftRecord,
                             batch, &error)) {
                // One bad sector must not cost a whole batch: read it again record by record.
                unreadable.assign(count, false);
                RunCursor retry(runs);
                for (std::uint64_t i = 0; i < count; ++i) {
                    const auto slice = batch.subspan(i * kMftRecordSize, kMftRecordSize);
                    disk::ReadError recordError;
                    if (!readVirtual(retry, (first + i) * kSectorsPerMftRecord,
                                     kSectorsPerMftRecord, slice, &recordError)) {
                        unreadable[i] = true;
                        noteUnreadable(recordError);
                    }
                }
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t number = first + i;
                const auto record = batch.subspan(i * kMftRecordSize, kMftRecordSize);
                const std::uint64_t sector =
                    sectorCursor.locate(number * kSectorsPerMftRecord).first;
                if (!unreadable.empty() && unreadable[i]) {
                    m_seen.push_back(0);
                    continue;
                }
                handleRecord(number, sector, record);
            }
            first += count;
            m_out.sectorsRead += count * kSectorsPerMftRecord;
            reportProgress(false);
        }
        reportProgress(true);
    }

    void noteUnreadable(const disk::ReadError& error) {
        if (m_out.unreadableRecords++ == 0) {
            m_out.firstUnreadableSector = error.sector;
            m_out.firstReadError = error.message;
        }
    }

    // The first $FILE_NAME found in the record itself or in the extension records its attribute
    // list names. An extension record counts only while it still belongs to this record.
    std::optional<FileNameInfo> findName(std::uint64_t number, std::span<const std::byte> record,
                                         NameForm form) {
        // The record itself comes first; its attribute list is read only when it holds no name.
        if (auto info = ReadFileNameInOrder(record, form)) {
            return info;
        }
        for (const std::uint64_t candidate :
             CollectListedRecords(record, number, &m_reader, m_request.geometry)) {
            if (candidate == number) {
                continue;
            }
            if (!ReadMftRecord(m_reader, m_out.runs, candidate, m_extension)) {
                continue;
            }
            const auto header = ReadRecordHeader(m_extension);
            if (!header || header->baseRecord != number) {
                continue;
            }
            if (auto info = ReadFileNameInOrder(m_extension, form)) {
                return info;
            }
        }
        return std::nullopt;
    }

    void handleRecord(std::uint64_t number, std::uint64_t sector, std::span<std::byte> record) {
        if (!HasFileSignature(record)) {
            m_seen.push_back(0);
            return;
        }
        ApplyRecordFixup(record);
        const auto header = ReadRecordHeader(record);
        if (!header) {
            m_seen.push_back(0);
            return;
        }
        m_seen.push_back(SeenOf(*header));
        if (number == kRootRecordNumber) {
            // The root is "Root" by its number alone; its record's names are not listed.
            m_rootSound = header->state == kStateFolder && header->baseRecord == 0;
            return;
        }
        // Extension records carry attributes of another record, which lists them itself.
        // Record numbers beyond 32 bits cannot be keys of the results.
        if (header->baseRecord != 0 || number >= MiscellaneousKey) {
            return;
        }
        const auto key = static_cast<std::uint32_t>(number);
        switch (header->state) {
            case kStateDeletedFolder:
            case kStateFolder:
                if (auto info = findName(number, record, NameForm::Unchanged)) {
                    handleFolder(key, *info, header->state == kStateDeletedFolder);
                }
                break;
            case kStateDeletedFile:
            case kStateFile:
                if (auto info = findName(
                        number, record,
                        m_request.readFileDetails ? NameForm::Cleaned : NameForm::Skipped)) {
                    handleFile(key, sector, *info, header->state == kStateDeletedFile);
                    if (m_request.readFileDetails) {
                        // A size held only in an extension record is left to the listing.
                        if (const auto size =
                                ReadDataSize(record, m_request.geometry.sectorsPerCluster)) {
                            const std::size_t row = m_files.size() - 1;
                            m_files.setListed(row, ListedFileName(info->name, key), size->bounded,
                                              info->creationTime);
                            if (size->damaged()) {
                                m_files.setSizeDamaged(row, size->recorded);
                            }
                            if (const auto times = ReadRecordTimes(record)) {
                                m_files.setRecordTimes(row, times->modified, times->accessed);
                            }
                        }
                    }
                }
                break;
            default:
                break;
        }
    }

    void handleFolder(std::uint32_t key, FileNameInfo& info, bool deleted) {
        if (m_tree.folderNodeList().empty()) {
            ensureMiscellaneous();
        }
        if (key == kRootKey || info.name == ".") {
            return;
        }
        if (info.name.empty()) {
            info.name = m_counter.next();
        }
        const std::uint32_t flags = deleted ? results::kFolderDeleted : 0;
        const std::uint64_t parentRecord = info.parent.record;
        if (parentRecord >= MiscellaneousKey) {
            m_pending.push_back({std::move(info.name), key, MiscellaneousKey, info.creationTime, 0,
                                 0, deleted, false});
            return;
        }
        const auto parent = static_cast<std::uint32_t>(parentRecord);
        // A parent read already can be judged now; one further on is judged after the walk.
        const bool parentRead = parentRecord < m_seen.size() - 1;
        if (parentRead && !parentStillThere(info.parent)) {
            m_pending.push_back({std::move(info.name), key, MiscellaneousKey, info.creationTime, 0,
                                 0, deleted, false});
            return;
        }
        const TreeItem parentItem = parent == kRootKey ? m_tree.root() : m_tree.findKey(parent);
        if (parentItem != 0) {
            m_tree.AddFolderItem(parentItem, std::move(info.name), key, info.creationTime, 0,
                                 parent, flags, 0);
            return;
        }
        m_pending.push_back({std::move(info.name), key, parent, info.creationTime, 0,
                             info.parent.sequence, deleted, false});
    }

    void handleFile(std::uint32_t key, std::uint64_t sector, const FileNameInfo& info,
                    bool deleted) {
        m_files.add(NtfsFileRow(sector, key, info.parent, deleted));
    }

    // Points every waiting folder whose parent will never be placed at "QVK_Miscellaneous":
    // its parent is not a folder found by the walk, or its parent record has been reused.
    void resolveOrphans() {
        m_observer.progress(0, m_pending.size());
        results::ResolveOrphans(m_tree, m_pending, kRootKey, [this](const PendingFolder& row) {
            return !parentStillThere(FileReference{row.parent, row.parentSequence});
        });
        m_observer.progress(m_pending.size(), m_pending.size());
    }

    void placePendingFolders() {
        const std::size_t rows = m_pending.size();
        results::PlacePendingFolders(m_tree, m_pending, kRootKey,
                                     [this] { return ensureMiscellaneous(); });
        m_observer.progress(rows, rows);
    }

    // A file whose parent is not a placed folder, or whose parent record has been reused, is
    // listed under "QVK_Miscellaneous" rather than lost.
    void placeOrphanFiles() {
        PlaceOrphanFiles(
            m_tree, m_files, kRootKey,
            [this](const results::FileRow& row) {
                return !parentStillThere(FileReference{row.parentKey, row.parentSequence});
            },
            [this] { return ensureMiscellaneous(); });
    }

    disk::SectorReader& m_reader;
    const BasicSearchRequest& m_request;
    results::ResultsTree& m_tree;
    results::FileTable& m_files;
    ScanObserver& m_observer;
    std::stop_token m_stop;
    BasicSearchOutcome& m_out;
    UnnamedFolderCounter m_ownCounter;
    UnnamedFolderCounter& m_counter;

    std::vector<std::uint32_t> m_seen;
    std::vector<PendingFolder> m_pending;
    std::vector<std::byte> m_extension = std::vector<std::byte>(kMftRecordSize);
    TreeItem m_misc = 0;
    std::uint16_t m_miscTime = 0;
    bool m_rootSound = false;
    base::ProgressThrottle m_progressThrottle;
};

}  // namespace

BasicSearchOutcome RunNtfsBasicSearch(disk::SectorReader& reader, const BasicSearchRequest& request,
                                      results::ResultsTree& tree, results::FileTable& files,
                                      ScanObserver& observer, std::stop_token stop) {
    BasicSearchOutcome outcome;
    MftWalk(reader, request, tree, files, observer, std::move(stop), outcome).run();
    return outcome;
}

}  // namespace engine::ntfs
