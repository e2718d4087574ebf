#pragma once

#include <string>
#include <string_view>

#include "base/scan_observer.h"
#include "disk/sector_reader.h"
#include "session/save_selection.h"
#include "session/search_session.h"

namespace cli {

// Progress of a scan on stderr: stages and messages on lines of their own, the count of sectors
// rewritten in place when stderr is a terminal.
class ProgressPrinter final : public engine::ScanObserver {
public:
    explicit ProgressPrinter(bool terminal) : m_terminal(terminal) {}
    ~ProgressPrinter() override { endLine(); }

    void stage(std::string_view text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void message(std::string_view text) override;
    // As message, for text that is safe to print already: listed paths, whose backslashes are
    // escapes of their own and must not be doubled.
    void safeMessage(std::string_view text);

private:
    void endLine();
    bool m_terminal;
    bool m_open = false;
};

// How PrintResults writes each line: TAB columns, or one JSON object per line with the same
// values under names, plus the times of files and where their data is found.
enum class ListingFormat { Columns, JsonLines };

// Deep Search: one line per volume the results were read with: V, number, file system, boot
// sector (0 when zeroed or inferred), sectors per cluster, cluster-0 sector, first FAT, second
// FAT (0 on NTFS), end sector, how it was found.
void PrintDeepVolumes(const engine::session::BasicSearchSession& session,
                      ListingFormat format = ListingFormat::Columns);

// Prints every folder and file of the results on stdout, one per line: kind (D or F), deleted
// (1 or 0), size, key, path; for Deep Search, after the volume lines, a sixth column: the
// cluster-0 sector of the item's volume (0 for "Root" and "QVK_Miscellaneous"). Returns the exit
// code: 0, 1 when some records or folder sectors could not be read or a file is listed with a size
// bounded below the one its entry records (each said on stderr through `progress`), or stdout could
// not be written.
// Each folder is listed through `lister`.
// As JSON Lines, each object has kind, deleted (true or false), size, key, path (names as they
// are, not escaped), modified, accessed and created (ISO 8601 UTC or null), location ("MFT
// record N" or "cluster N", files only) and first_sector (the file's record on NTFS, its first
// cluster on FAT; null where there is none), and for Deep Search volume.
int PrintResults(const engine::session::BasicSearchSession& session,
                 const engine::partition::PartitionParams& params,
                 engine::results::ResultsTree& tree, const engine::results::FileTable& files,
                 const engine::session::FolderLister& lister, ProgressPrinter& progress,
                 ListingFormat format = ListingFormat::Columns);

}  // namespace cli
