#include "cli/results_listing.h"

#include <array>
#include <charconv>
#include <iostream>
#include <iterator>
#include <vector>

#include "cli/terminal_text.h"
#include "ntfs/mft_record.h"
#include "session/deep_search.h"

namespace cli {

void ProgressPrinter::stage(std::string_view text) {
    endLine();
    std::cerr << text << '\n';
}

void ProgressPrinter::progress(std::uint64_t done, std::uint64_t total) {
    if (m_terminal && total > 0) {
        std::cerr << '\r' << done << " of " << total << " (" << done * 100 / total << "%)"
                  << std::flush;
        m_open = true;
    }
}

void ProgressPrinter::message(std::string_view text) {
    endLine();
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

void PrintDeepVolumes(const engine::session::BasicSearchSession& session) {
    for (const auto& volume : engine::session::DeepVolumes(session)) {
        std::cout << "V\t" << volume.number << '\t'
                  << engine::partition::FileSystemName(volume.fileSystem) << '\t'
                  << volume.bootSector << '\t' << volume.sectorsPerCluster << '\t'
                  << volume.cluster0Sector << '\t' << volume.firstFatSector << '\t'
                  << volume.secondFatSector << '\t' << volume.endSector << '\t' << volume.how
                  << '\n';
    }
}

int PrintResults(const engine::session::BasicSearchSession& session,
                 engine::disk::SectorReader& reader, engine::results::ResultsTree& tree,
                 engine::results::FileTable& files, ProgressPrinter& progress) {
    const bool isFat = session.fileSystem != engine::partition::FileSystem::Ntfs;
    if (session.deep) {
        PrintDeepVolumes(session);
    }
    // The listing is built in one buffer and written in large blocks: hundreds of thousands of
    // lines go out without a stream call per field.
    std::string out;
    constexpr std::size_t kFlushAt = 1 << 16;
    out.reserve(kFlushAt + 4096);
    const auto appendNumber = [&out](std::uint64_t value) {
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
    };
    std::vector<Pending> stack{{tree.root(), "Root"}};
    std::uint64_t unreadable = 0;
    std::string firstError;
    // Files listed with the size the file system can hold for them, which is what saving
    // writes, rather than what their damaged size field says.
    std::vector<std::string> sizeDamaged;
    while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        const auto* folder = tree.folder(at.item);
        const bool deleted =
            folder != nullptr && (folder->flags & engine::results::kFolderDeleted) != 0;
        engine::results::ListRow folderRow;
        folderRow.isFolder = true;
        folderRow.self = folder != nullptr ? folder->key : session.rootKey();
        folderRow.treeItem = at.item;
        out += deleted ? "D\t1\t0\t" : "D\t0\t0\t";
        appendNumber(folderRow.self);
        out += '\t';
        out += at.path;
        appendVolumeColumn(folderRow);
        out += '\n';
        flushIfFull();
        const auto listing = engine::session::ListFolder(session, reader, tree, files, at.item);
        if (listing.unreadable > 0 && unreadable == 0) {
            firstError = listing.firstReadError;
        }
        unreadable += listing.unreadable;
        std::vector<Pending> subfolders;
        for (const auto& row : listing.rows) {
            if (row.isFolder) {
                std::string path = at.path;
                path += '/';
                AppendListedName(path, row.name);
                subfolders.push_back({row.treeItem, std::move(path)});
                continue;
            }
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
                sizeDamaged.push_back(
                    out.substr(pathAt) + ": " +
                    engine::ntfs::SizeFieldDamagedText(row.recordedSize, row.size, "listed"));
            }
            appendVolumeColumn(row);
            out += '\n';
            flushIfFull();
        }
        stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                     std::make_move_iterator(subfolders.rend()));
    }
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
    int exitCode = 0;
    for (const std::string& text : sizeDamaged) {
        progress.safeMessage(text);
        exitCode = 1;
    }
    if (unreadable > 0) {
        progress.message(std::to_string(unreadable) +
                         (isFat ? " folder sectors" : " file records") +
                         " could not be read: " + firstError);
        exitCode = 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "velantrix: cannot write the results to standard output\n";
        return 1;
    }
    return exitCode;
}

}  // namespace cli
