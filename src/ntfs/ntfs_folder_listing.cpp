/*
 * Builds the listing of one NTFS folder: first the folder rows the tree holds under it, then one
 * row for each file-table row whose parent key is the folder's key. When a reader is given, rows
 * not yet listed, or whose deleted mark is still unread, have their MFT record read from disk. The
 * name, size, times and record facts read are written back into the file table, so a later listing
 * of the same folder takes them from the table. With Deep Search volumes, each record is read with
 * the geometry and $MFT runs of the volume in front of it.
 */
#include "ntfs/ntfs_folder_listing.h"

#include "ntfs/mft_record.h"
#include "ntfs/mft_table.h"
#include "results/date_time_text.h"
#include "results/file_type_text.h"

namespace engine::ntfs {
namespace {

// What one record read yields; a field left at zero or empty means the record (and its extension
// records) did not supply it.
struct ReadFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t recordedSize = 0;  // when more than `size`: a damaged size field
    std::uint64_t time = 0;
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    std::uint32_t recordNumber = 0;
    bool deleted = false;
};

// Name, size and time of the file whose record is at `row`. The name and the data may sit in
// extension records named by the record's attribute list.
std::optional<ReadFile> ReadFileRecord(const results::FileRow& row, NtfsListingSource source,
                                       disk::ReadError& error) {
    // `source` is a copy, so these per-record overrides stay local. A record in front of no volume
    // gets empty runs and a cluster size of 0, and its extension records are then not followed.
    if (!source.volumes.empty()) {
        const DeepNtfsVolume* volume = VolumeOfRecord(source.volumes, row.location);
        source.mftRuns = volume != nullptr ? std::span<const DataRun>(volume->mftRuns)
                                           : std::span<const DataRun>();
        source.sectorsPerCluster = volume != nullptr ? volume->geometry.sectorsPerCluster : 0;
        source.partitionStart = volume != nullptr ? volume->geometry.partitionStart : 0;
    }
    std::vector<std::byte> record(kMftRecordSize);
    if (!source.reader->read(row.location, record, &error)) {
        return std::nullopt;
    }
    ReadFile file;
    // A sector that no longer starts a record yields an empty name and record number 0, with the
    // deleted mark set.
    if (!HasFileSignature(record)) {
        file.deleted = true;
        return file;  // no longer a record: nothing to list
    }
    // The fixup must be applied before any header or attribute is parsed, or fields that cross a
    // sector end read wrong.
    ApplyRecordFixup(record);
    // A row loaded from a recovery log has no record number yet; the record holds it.
    const auto self = ReadRecordHeader(record);
    // The row's own number wins when it is nonzero. For example, a log row holding 0 whose header
    // gives 57 uses 57; with an unreadable header it stays 0.
    const std::uint64_t recordNumber =
        row.recordNumber != 0 || !self ? row.recordNumber : self->recordNumber;
    if (self) {
        file.recordNumber = static_cast<std::uint32_t>(recordNumber);
        file.deleted = (self->state & 1) == 0;  // the in-use bit
    }
    if (const auto times = ReadRecordTimes(record)) {
        file.modified = times->modified;
        file.accessed = times->accessed;
    }
    auto name = ReadFileNameInOrder(record, NameForm::Cleaned);
    auto size = ReadDataSize(record, source.sectorsPerCluster);
    // Extension records are searched only when the base record lacks the name or the data size and
    // the $MFT runs are known to locate them.
    if ((!name || !size) && !source.mftRuns.empty()) {
        std::vector<std::byte> extension(kMftRecordSize);
        NtfsGeometry geometry;
        geometry.partitionStart = source.partitionStart;
        geometry.sectorsPerCluster = source.sectorsPerCluster;
        for (const std::uint64_t number :
             CollectListedRecords(record, recordNumber, source.reader, geometry)) {
            if (name && size) {
                break;
            }
            if (number == recordNumber ||
                !ReadMftRecord(*source.reader, source.mftRuns, number, extension)) {
                continue;
            }
            const auto header = ReadRecordHeader(extension);
            // A record whose base is not this record belongs to another file (its slot may have
            // been reused), so nothing is taken from it.
            if (!header || header->baseRecord != recordNumber) {
                continue;
            }
            if (!name) {
                name = ReadFileNameInOrder(extension, NameForm::Cleaned);
            }
            if (!size) {
                // The data may go on in further extension records: bounded by its allocated
                // size only.
                size = ReadDataSize(extension);
            }
        }
    }
    if (name) {
        file.name = ListedFileName(std::move(name->name), recordNumber);
        file.time = name->creationTime;
    }
    if (size) {
        file.size = size->bounded;
        // `recordedSize` stays 0 unless the size was judged damaged, which is the test the caller
        // makes before `setSizeDamaged`.
        file.recordedSize = size->damaged() ? size->recorded : 0;
    }
    return file;
}

}  // namespace

results::FolderListing ListNtfsFolder(results::ResultsTree& tree, results::FileTable& files,
                                      results::TreeItem folder, const NtfsListingSource& source,
                                      std::stop_token stop) {
    results::FolderListing listing;
    const results::RecoveredItem* self = tree.folder(folder);
    // A folder the tree does not know lists the children of the NTFS root key.
    const std::uint32_t key = self != nullptr ? self->key : results::kNtfsRootKey;
    results::AppendFolderRows(tree, folder, results::FolderTimes::FileTime, listing);

    // Copied: listing stores names into the table, which may re-sort its index.
    const auto indexes = files.rowsOfParent(key);
    const std::vector<std::uint32_t> rows(indexes.begin(), indexes.end());
    listing.rows.reserve(listing.rows.size() + rows.size());
    for (const std::uint32_t index : rows) {
        // Rows already appended are kept when a stop arrives; `stopped` tells the caller the
        // listing is partial.
        if (stop.stop_requested()) {
            listing.stopped = true;
            break;
        }
        const results::FileRow& stored = files.row(index);
        if (stored.kind != results::LocationKind::NtfsRecord) {
            continue;
        }
        const bool listed = (stored.flags & results::kFileListed) != 0;
        // Without a reader, an unlisted row has no name to show and is skipped.
        if (!listed && source.reader == nullptr) {
            continue;
        }
        if (source.reader != nullptr &&
            (!listed || (stored.flags & results::kFileDeletedUnread) != 0)) {
            disk::ReadError error;
            const auto read = ReadFileRecord(stored, source, error);
            if (!read) {
                // Every failed read is counted, but only the first error message is kept.
                if (listing.unreadable++ == 0) {
                    listing.firstReadError = error.message;
                }
                // A name the log kept is still shown; its deleted mark stays unknown.
                if (!listed) {
                    continue;
                }
            } else {
                // Times are refreshed on every successful read. Name and size are written only for
                // rows not yet listed, so a name kept by the log is not replaced.
                files.setRecordTimes(index, read->modified, read->accessed);
                if ((stored.flags & results::kFileDeletedUnread) != 0) {
                    files.setRecordFacts(index, read->recordNumber, read->deleted);
                }
                if (!listed) {
                    files.setListed(index, read->name, read->size, read->time);
                    if (read->recordedSize != 0) {
                        files.setSizeDamaged(index, read->recordedSize);
                    }
                }
            }
        }
        // The row is fetched again so that the values just written by the setters are the ones
        // listed.
        const results::FileRow& row = files.row(index);
        const std::string_view name = files.name(index);
        // Rows still without a name, such as a sector that no longer starts a record, are left out
        // and not counted.
        if (name.empty()) {
            continue;
        }
        results::ListRow out;
        out.deleted = (row.flags & results::kFileDeleted) != 0;
        out.name = std::string(name);
        out.typeText = results::FileTypeText(name);
        out.size = row.size;
        out.dateText = results::FileTimeDateText(row.time);
        out.timeText = results::FileTimeTimeText(row.time);
        out.time = row.time;
        out.modified = row.modified;
        out.accessed = row.accessed;
        out.self = row.location;
        out.parent = row.parentKey;
        out.fileRow = index;
        out.recordedSize = files.recordedSize(index);
        listing.rows.push_back(std::move(out));
        ++listing.files;
    }
    return listing;
}

}  // namespace engine::ntfs
