#include "cli/results_listing.h"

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
                 engine::results::ResultsTree& tree, const engine::session::FolderLister& lister,
                 ProgressPrinter& progress) {
    const bool isFat = session.fileSystem != engine::partition::FileSystem::Ntfs;
    if (session.deep) {
        PrintDeepVolumes(session);
    }
    // Deep Search adds the cluster-0 sector of each item's volume as a sixth column.
    const auto volumeColumn = [&](const engine::results::ListRow& row) {
        return session.deep
                   ? '\t' + std::to_string(engine::session::VolumeStartOfRow(session, tree, row))
                   : std::string();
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
        std::cout << "D\t" << (deleted ? 1 : 0) << "\t0\t" << folderRow.self << '\t' << at.path
                  << volumeColumn(folderRow) << '\n';
        const auto listing = lister(at.item);
        if (listing.unreadable > 0 && unreadable == 0) {
            firstError = listing.firstReadError;
        }
        unreadable += listing.unreadable;
        std::vector<Pending> subfolders;
        for (const auto& row : listing.rows) {
            if (row.isFolder) {
                subfolders.push_back({row.treeItem, at.path + "/" + ListedName(row.name)});
                continue;
            }
            const std::string path = at.path + '/' + ListedName(row.name);
            std::cout << "F\t" << (row.deleted ? 1 : 0) << '\t' << row.size << '\t' << row.self
                      << '\t' << path << volumeColumn(row) << '\n';
            if (row.recordedSize > row.size) {
                sizeDamaged.push_back(
                    path + ": " +
                    engine::ntfs::SizeFieldDamagedText(row.recordedSize, row.size, "listed"));
            }
        }
        stack.insert(stack.end(), std::make_move_iterator(subfolders.rbegin()),
                     std::make_move_iterator(subfolders.rend()));
    }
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
