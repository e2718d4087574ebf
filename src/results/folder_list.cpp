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
    std::uint64_t time = 0;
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
        return file;  // no longer a record: nothing to list
    }
    ntfs::ApplyRecordFixup(record);
    auto name = ntfs::ReadFileNameInOrder(record, ntfs::NameForm::Cleaned);
    auto size = ntfs::ReadDataSize(record);
    if ((!name || !size) && !source.mftRuns.empty()) {
        std::vector<std::byte> extension(ntfs::kMftRecordSize);
        for (const std::uint64_t number : ntfs::CollectListedRecords(record, row.recordNumber)) {
            if (name && size) {
                break;
            }
            if (number == row.recordNumber ||
                !ntfs::ReadMftRecord(*source.reader, source.mftRuns, number, extension)) {
                continue;
            }
            const auto header = ntfs::ReadRecordHeader(extension);
            if (!header || header->baseRecord != row.recordNumber) {
                continue;
            }
            if (!name) {
                name = ntfs::ReadFileNameInOrder(extension, ntfs::NameForm::Cleaned);
            }
            if (!size) {
                size = ntfs::ReadDataSize(extension);
            }
        }
    }
    if (name) {
        file.name = std::move(name->name);
        file.time = name->creationTime;
    }
    file.size = size.value_or(0);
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
        if ((stored.flags & kFileListed) == 0) {
            if (source.reader == nullptr) {
                continue;
            }
            disk::ReadError error;
            const auto read = ReadFileRecord(stored, source, error);
            if (!read) {
                if (listing.unreadable++ == 0) {
                    listing.firstReadError = error.message;
                }
                continue;
            }
            files.setListed(index, read->name, read->size, read->time);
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
        listing.rows.push_back(std::move(out));
        ++listing.files;
    }
    return listing;
}

}  // namespace engine::results
