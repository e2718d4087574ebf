/*
 * Prints progress and messages to standard error, and the results of a search as a listing on
 * standard output. ProgressPrinter keeps at most one carriage-return progress line open and ends
 * it before any other line is written. PrintResults walks the results tree depth first, asking the
 * folder lister for each folder's rows. It writes one D line per folder and one F line per file,
 * either TAB-separated through a large buffer or as JSON lines carrying times and on-disk
 * locations. After the walk it reports damaged size fields and unreadable sectors, each turning
 * the exit code to 1.
 */
#include "cli/results_listing.h"

#include <array>
#include <charconv>
#include <iostream>
#include <iterator>
#include <optional>
#include <vector>

#include "cli/json_lines.h"
#include "cli/terminal_text.h"
#include "ntfs/mft_record.h"
#include "session/deep_search.h"
#include "session/source_times.h"

namespace cli {

void ProgressPrinter::stage(std::string_view text) {
    endLine();
    std::cerr << text << '\n';
}

void ProgressPrinter::progress(std::uint64_t done, std::uint64_t total) {
    // Drawn only on a terminal and never with a zero total, which would divide by zero. For
    // example, done 50 of total 200 prints "50 of 200 (25%)" over the previous text.
    if (m_terminal && total > 0) {
        std::cerr << '\r' << done << " of " << total << " (" << done * 100 / total << "%)"
                  << std::flush;
        // Marks the line as unfinished, so the next stage or message first moves to a new line.
        m_open = true;
    }
}

void ProgressPrinter::message(std::string_view text) {
    endLine();
    // Passed through Printable. safeMessage writes its text as is; PrintResults gives it
    // size-field lines whose names AppendListedName has already written.
    std::cerr << "velantrix: " << Printable(text) << '\n';
}

void ProgressPrinter::safeMessage(std::string_view text) {
    endLine();
    std::cerr << "velantrix: " << text << '\n';
}

void ProgressPrinter::endLine() {
    if (m_open) {
        std::cerr << '\n';
        m_open = false;
    }
}

namespace {

using engine::results::ListRow;

// Where a file's data is found: the sector of its MFT record on NTFS, of its first cluster on
// FAT (none for a file without clusters).
struct SourceLocation {
    std::string text;
    // Unset when no sector can be given, for example for a FAT file whose first cluster is below
    // 2.
    std::optional<std::uint64_t> firstSector;
};

SourceLocation LocateRow(const engine::session::BasicSearchSession& session,
                         const engine::partition::PartitionParams& params,
                         const engine::results::FileTable& files, const ListRow& row,
                         std::uint64_t volumeStart) {
    if (session.fileSystem == engine::partition::FileSystem::Ntfs) {
        // A row pointing past the file table reports record 0 rather than reading out of range.
        const std::uint64_t number =
            row.fileRow < files.size() ? files.row(row.fileRow).recordNumber : 0;
        return {"MFT record " + std::to_string(number), row.self};
    }
    SourceLocation out{"cluster " + std::to_string(row.self), std::nullopt};
    std::uint64_t cluster0 = params.fat.cluster0Sector;
    std::uint64_t sectorsPerCluster = params.fat.sectorsPerCluster;
    if (session.deep) {
        // Deep Search: the volume the file's folder lies on gives the geometry.
        sectorsPerCluster = 0;
        for (const auto& volume : session.fatVolumes) {
            // Volumes are matched by their cluster-0 sector, the value VolumeStartOfRow gives for
            // each row.
            if (volume.volume.params.cluster0Sector == volumeStart) {
                cluster0 = volumeStart;
                sectorsPerCluster = volume.volume.params.sectorsPerCluster;
                break;
            }
        }
    }
    // FAT cluster numbers start at 2. For example, cluster 5, with cluster 0 at sector 1000 and 8
    // sectors per cluster, starts at 1000 + 5 * 8 = 1040.
    if (row.self >= 2 && sectorsPerCluster != 0) {
        // Modular, as cluster 0 may lie before the start of the disk.
        out.firstSector = cluster0 + row.self * sectorsPerCluster;
    }
    return out;
}

JsonObject FileTimesJson(const engine::session::BasicSearchSession& session, const ListRow& row,
                         JsonObject line) {
    if (session.fileSystem == engine::partition::FileSystem::Ntfs) {
        // $STANDARD_INFORMATION's (else $FILE_NAME's) change and access times; the creation
        // time is the one the listing shows, from the $FILE_NAME.
        line["modified"] = JsonTime(engine::session::FromFileTime(row.modified));
        line["accessed"] = JsonTime(engine::session::FromFileTime(row.accessed));
        line["created"] = JsonTime(engine::session::FromFileTime(row.time));
        return line;
    }
    // FAT: the entry's write and access dates, in the machine's local time zone.
    const auto times = engine::session::FromDosTimes(row.dosDate, row.dosTime, row.dosAccessDate);
    line["modified"] = JsonTime(times.modified);
    line["accessed"] = JsonTime(times.accessed);
    // Null, as only the write and access times are converted for FAT.
    line["created"] = nullptr;
    return line;
}

}  // namespace

void PrintDeepVolumes(const engine::session::BasicSearchSession& session, ListingFormat format) {
    // One V row per volume the deep search found, printed before the tree. The last column of D
    // and F rows names a volume by the same cluster-0 sector.
    for (const auto& volume : engine::session::DeepVolumes(session)) {
        if (format == ListingFormat::JsonLines) {
            PrintJsonLine({{"kind", "V"},
                           {"number", volume.number},
                           {"file_system", engine::partition::FileSystemName(volume.fileSystem)},
                           {"boot_sector", volume.bootSector},
                           {"sectors_per_cluster", volume.sectorsPerCluster},
                           {"cluster0_sector", volume.cluster0Sector},
                           {"first_fat_sector", volume.firstFatSector},
                           {"second_fat_sector", volume.secondFatSector},
                           {"end_sector", volume.endSector},
                           {"how", volume.how}});
            continue;
        }
        // TAB columns in the order of the JSON fields, without names.
        std::cout << "V\t" << volume.number << '\t'
                  << engine::partition::FileSystemName(volume.fileSystem) << '\t'
                  << volume.bootSector << '\t' << volume.sectorsPerCluster << '\t'
                  << volume.cluster0Sector << '\t' << volume.firstFatSector << '\t'
                  << volume.secondFatSector << '\t' << volume.endSector << '\t' << volume.how
                  << '\n';
    }
}

int PrintResults(const engine::session::BasicSearchSession& session,
                 const engine::partition::PartitionParams& params,
                 engine::results::ResultsTree& tree, const engine::results::FileTable& files,
                 const engine::session::FolderLister& lister, ProgressPrinter& progress,
                 ListingFormat format) {
    // Any file system other than NTFS is treated as FAT, which picks the wording of the
    // unreadable-sector message.
    const bool isFat = session.fileSystem != engine::partition::FileSystem::Ntfs;
    const bool json = format == ListingFormat::JsonLines;
    if (session.deep) {
        PrintDeepVolumes(session, format);
    }
    // The TAB listing is built in one buffer and written in large blocks: hundreds of thousands
    // of lines go out without a stream call per field. JSON lines go out one by one.
    std::string out;
    // 64 KiB. The extra reserve lets the line that crosses the threshold usually fit before the
    // flush.
    constexpr std::size_t kFlushAt = 1 << 16;
    out.reserve(kFlushAt + 4096);
    const auto appendNumber = [&out](std::uint64_t value) {
        // 24 bytes hold the 20 digits of any 64-bit value.
        std::array<char, 24> digits;
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        out.append(digits.data(), end);
    };
    const auto flushIfFull = [&out] {
        if (out.size() >= kFlushAt) {
            std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    };
    // Deep Search adds the cluster-0 sector of each item's volume as a sixth column.
    const auto appendVolumeColumn = [&](const engine::results::ListRow& row) {
        if (session.deep) {
            out += '\t';
            appendNumber(engine::session::VolumeStartOfRow(session, tree, row));
        }
    };
    // Depth first, without recursion: a damaged disk can nest folders very deep.
    struct Pending {
        engine::results::TreeItem item;
        std::string path;
        std::string jsonPath;  // the names unescaped
    };
    // The root is listed as "Root", and every path below it starts with "Root/".
    std::vector<Pending> stack{{tree.root(), "Root", "Root"}};
    std::uint64_t unreadable = 0;
    // Only the first listing that meets unreadable sectors supplies the error text shown.
    std::string firstError;
    // Files listed with the size the file system can hold for them, which is what saving
    // writes, rather than what their damaged size field says.
    std::vector<std::string> sizeDamaged;
    while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        const auto* folder = tree.folder(at.item);
        // An item with no folder record is never shown as deleted.
        const bool deleted =
            folder != nullptr && (folder->flags & engine::results::kFolderDeleted) != 0;
        engine::results::ListRow folderRow;
        folderRow.isFolder = true;
        // An item for which tree.folder gives no folder takes the session's root key.
        folderRow.self = folder != nullptr ? folder->key : session.rootKey();
        folderRow.treeItem = at.item;
        if (json) {
            // Folder lines carry every field a file line has, with the file-only ones null, so
            // each JSON line has the same keys.
            JsonObject line{{"kind", "D"},         {"deleted", deleted},
                            {"size", 0},           {"key", folderRow.self},
                            {"path", at.jsonPath}, {"modified", nullptr},
                            {"accessed", nullptr}, {"created", nullptr},
                            {"location", nullptr}, {"first_sector", nullptr}};
            if (session.deep) {
                line["volume"] = engine::session::VolumeStartOfRow(session, tree, folderRow);
            }
            PrintJsonLine(line);
        } else {
            out += deleted ? "D\t1\t0\t" : "D\t0\t0\t";
            appendNumber(folderRow.self);
            out += '\t';
            out += at.path;
            appendVolumeColumn(folderRow);
            out += '\n';
            flushIfFull();
        }
        // Each folder's listing is asked for once, when the folder is popped.
        const auto listing = lister(at.item);
        if (listing.unreadable > 0 && unreadable == 0) {
            firstError = listing.firstReadError;
        }
        unreadable += listing.unreadable;
        std::vector<Pending> subfolders;
        for (const auto& row : listing.rows) {
            // Subfolders are collected rather than pushed, so they can go onto the stack in
            // reverse order below.
            if (row.isFolder) {
                std::string path = at.path;
                path += '/';
                AppendListedName(path, row.name);
                subfolders.push_back(
                    {row.treeItem, std::move(path), json ? at.jsonPath + "/" + row.name : ""});
                continue;
            }
            std::string damagedPath;  // the listed path, for the size-field message only
            if (json) {
                const std::uint64_t volume =
                    session.deep ? engine::session::VolumeStartOfRow(session, tree, row) : 0;
                // Locations and times are only part of the JSON lines; the TAB line has no such
                // columns.
                const SourceLocation where = LocateRow(session, params, files, row, volume);
                JsonObject line{{"kind", "F"},
                                {"deleted", row.deleted},
                                {"size", row.size},
                                {"key", row.self},
                                {"path", at.jsonPath + '/' + row.name}};
                line = FileTimesJson(session, row, std::move(line));
                line["location"] = where.text;
                line["first_sector"] =
                    where.firstSector ? JsonObject(*where.firstSector) : JsonObject(nullptr);
                if (session.deep) {
                    line["volume"] = volume;
                }
                PrintJsonLine(line);
                // A recorded size above the listed one marks a damaged size field. The file's
                // listed path is kept for the message given after the listing.
                if (row.recordedSize > row.size) {
                    damagedPath = at.path + '/';
                    AppendListedName(damagedPath, row.name);
                }
            } else {
                out += row.deleted ? "F\t1\t" : "F\t0\t";
                appendNumber(row.size);
                out += '\t';
                appendNumber(row.self);
                out += '\t';
                const std::size_t pathAt = out.size();
                out += at.path;
                out += '/';
                AppendListedName(out, row.name);
                if (row.recordedSize > row.size) {
                    // Copied out of the buffer before flushIfFull can clear it.
                    damagedPath = out.substr(pathAt);
                }
                appendVolumeColumn(row);
                out += '\n';
                flushIfFull();
            }
            if (row.recordedSize > row.size) {
                // Collected and reported after the listing, each as one line on standard error.
                sizeDamaged.push_back(
                    damagedPath + ": " +
                    engine::ntfs::SizeFieldDamagedText(row.recordedSize, row.size, "listed"));
            }
        }
        // Pushed last-first, so the first subfolder listed is popped next and the output follows
        // the listing order.
        stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                     std::make_move_iterator(subfolders.rend()));
    }
    // Whatever is left in the buffer, under 64 KiB, goes out before the messages.
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    int exitCode = 0;
    for (const std::string& text : sizeDamaged) {
        progress.safeMessage(text);
        // Each damaged size field makes the exit code 1, though the file is still listed.
        exitCode = 1;
    }
    if (unreadable > 0) {
        progress.message(std::to_string(unreadable) +
                         (isFat ? " folder sectors" : " file records") +
                         " could not be read: " + firstError);
        exitCode = 1;
    }
    std::cout.flush();
    // A failed write to standard output overrides the other outcomes with 1.
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the results to standard output\n";
        return 1;
    }
    return exitCode;
}

}  // namespace cli
