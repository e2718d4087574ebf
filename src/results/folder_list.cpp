#include "results/folder_list.h"

#include "ntfs/mft_record.h"
#include "ntfs/mft_table.h"
#include "platform/local_time.h"
#include "results/date_time_text.h"
#include "results/file_type_text.h"

namespace engine::results {
namespace {

struct ReadFile {
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t recordedSize = 0;  // when more than `size`: a damaged size field
    std::uint64_t time = 0;
    std::uint32_t recordNumber = 0;
    bool deleted = false;
};

// Name, size and time of the file whose record is at `row`. The name and the data may sit in
// extension records named by the record's attribute list.
std::optional<ReadFile> ReadFileRecord(const FileRow& row, const NtfsListingSource& source,
                                       disk::ReadError& error) {
    std::vector<std::byte> record(ntfs::kMftRecordSize);
    if (!source.reader->read(row.location, record, &error)) {
        return std::nullopt;
    }
    ReadFile file;
    if (!ntfs::HasFileSignature(record)) {
        file.deleted = true;
        return file;  // no longer a record: nothing to list
    }
    ntfs::ApplyRecordFixup(record);
    // A row loaded from a recovery log has no record number yet; the record holds it.
    const auto self = ntfs::ReadRecordHeader(record);
    const std::uint64_t recordNumber =
        row.recordNumber != 0 || !self ? row.recordNumber : self->recordNumber;
    if (self) {
        file.recordNumber = static_cast<std::uint32_t>(recordNumber);
        file.deleted = (self->state & 1) == 0;  // the in-use bit
    }
    auto name = ntfs::ReadFileNameInOrder(record, ntfs::NameForm::Cleaned);
    auto size = ntfs::ReadDataSize(record, source.sectorsPerCluster);
    if ((!name || !size) && !source.mftRuns.empty()) {
        std::vector<std::byte> extension(ntfs::kMftRecordSize);
        for (const std::uint64_t number : ntfs::CollectListedRecords(record, recordNumber)) {
            if (name && size) {
                break;
            }
            if (number == recordNumber ||
                !ntfs::ReadMftRecord(*source.reader, source.mftRuns, number, extension)) {
                continue;
            }
            const auto header = ntfs::ReadRecordHeader(extension);
            if (!header || header->baseRecord != recordNumber) {
                continue;
            }
            if (!name) {
                name = ntfs::ReadFileNameInOrder(extension, ntfs::NameForm::Cleaned);
            }
            if (!size) {
                // The data may go on in further extension records: bounded by its allocated
                // size only.
                size = ntfs::ReadDataSize(extension);
            }
        }
    }
    if (name) {
        file.name = ntfs::ListedFileName(std::move(name->name), recordNumber);
        file.time = name->creationTime;
    }
    if (size) {
        file.size = size->bounded;
        file.recordedSize = size->damaged() ? size->recorded : 0;
    }
    return file;
}

}  // namespace

std::string CountsText(const FolderListing& listing) {
    return std::to_string(listing.folders) + " Folders, " + std::to_string(listing.files) +
           " Files";
}

void AppendFolderRows(ResultsTree& tree, TreeItem folder, FolderTimes times,
                      FolderListing& listing) {
    const RecoveredItem* self = tree.folder(folder);
    const bool deleted = self != nullptr && (self->flags & kFolderDeleted) != 0;
    for (TreeItem child = tree.firstChild(folder); child != 0; child = tree.nextSibling(child)) {
        RecoveredItem* sub = tree.folder(child);
        if (sub == nullptr) {
            continue;
        }
        if (deleted) {
            sub->flags |= kFolderDeleted;
        }
        ListRow row;
        row.isFolder = true;
        row.deleted = (sub->flags & kFolderDeleted) != 0;
        row.name = sub->name;
        row.typeText = "FOLDER";
        if (sub->key == MiscellaneousKey) {
            row.dateText = platform::LocalDateText("%d-%b-%Y");
            row.timeText = DosTimeText(static_cast<std::uint16_t>(sub->secondTimeStamp));
        } else if (times == FolderTimes::Dos) {
            row.dateText = DosDateText(static_cast<std::uint16_t>(sub->firstTimeStamp));
            row.timeText = DosTimeText(static_cast<std::uint16_t>(sub->secondTimeStamp));
        } else {
            row.dateText = FileTimeDateText(sub->firstTimeStamp);
            row.timeText = FileTimeTimeText(sub->firstTimeStamp);
        }
        row.self = sub->key;
        row.parent = sub->parentKey;
        row.treeItem = child;
        listing.rows.push_back(std::move(row));
        ++listing.folders;
    }
}

FolderListing FillFolderList(ResultsTree& tree, FileTable& files, TreeItem folder,
                             const NtfsListingSource& source, std::stop_token stop) {
    FolderListing listing;
    const RecoveredItem* self = tree.folder(folder);
    const std::uint32_t key = self != nullptr ? self->key : kNtfsRootKey;
    AppendFolderRows(tree, folder, FolderTimes::FileTime, listing);

    // Copied: listing stores names into the table, which may re-sort its index.
    const auto indexes = files.rowsOfParent(key);
    const std::vector<std::uint32_t> rows(indexes.begin(), indexes.end());
    for (const std::uint32_t index : rows) {
        if (stop.stop_requested()) {
            listing.stopped = true;
            break;
        }
        const FileRow& stored = files.row(index);
        if (stored.kind != LocationKind::NtfsRecord) {
            continue;
        }
        const bool listed = (stored.flags & kFileListed) != 0;
        if (!listed && source.reader == nullptr) {
            continue;
        }
        if (source.reader != nullptr && (!listed || (stored.flags & kFileDeletedUnread) != 0)) {
            disk::ReadError error;
            const auto read = ReadFileRecord(stored, source, error);
            if (!read) {
                if (listing.unreadable++ == 0) {
                    listing.firstReadError = error.message;
                }
                // A name the log kept is still shown; its deleted mark stays unknown.
                if (!listed) {
                    continue;
                }
            } else {
                if ((stored.flags & kFileDeletedUnread) != 0) {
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
        const FileRow& row = files.row(index);
        const std::string_view name = files.name(index);
        if (name.empty()) {
            continue;
        }
        ListRow out;
        out.deleted = (row.flags & kFileDeleted) != 0;
        out.name = std::string(name);
        out.typeText = FileTypeText(name);
        out.size = row.size;
        out.dateText = FileTimeDateText(row.time);
        out.timeText = FileTimeTimeText(row.time);
        out.self = row.location;
        out.parent = row.parentKey;
        out.fileRow = index;
        out.recordedSize = files.recordedSize(index);
        listing.rows.push_back(std::move(out));
        ++listing.files;
    }
    return listing;
}

}  // namespace engine::results
