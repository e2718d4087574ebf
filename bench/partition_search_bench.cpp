// Runs one partition search over an image, for bench/partition_search_vs_read.sh:
//   partition_search_bench standard|advanced|drive IMAGE
// prints each find (label, start, end) and the sectors that could not be read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "partition/partition_search.h"

// Runs either a drive-wide search, which fills a list of found rows, or a standard or advanced
// disk search. It exits with 2 for bad arguments or an image that cannot be opened, and with 0
// otherwise.
int main(int argc, char** argv) {
    using namespace engine::partition;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s standard|advanced|drive IMAGE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    PartitionSearchObserver observer;
    // In "drive" mode the finds come back in `rows`, not in the result, and each is printed by its
    // node label.
    if (mode == "drive") {
        DriveSearchRequest request;
        request.devicePath = argv[2];
        std::vector<FoundPartitionRow> rows;
        const DriveSearchResult result = SearchDrivePartitions(request, rows, observer);
        // An open error ends the run before anything reaches stdout.
        if (!result.openError.empty()) {
            std::fprintf(stderr, "%s\n", result.openError.c_str());
            return 2;
        }
        for (const FoundPartitionRow& row : rows) {
            std::printf("%s\t%llu\t%llu\n", row.nodeLabel().c_str(),
                        static_cast<unsigned long long>(row.startSector),
                        static_cast<unsigned long long>(row.endSector));
        }
        // stdout is flushed before the summary goes to stderr, so when both streams share one
        // terminal or file, the tab-separated finds come first.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n%s\n", result.endMessage.c_str(), result.unreadableText.c_str());
        return 0;
    }
    // Modes other than the three named ones exit with 2; this check comes only after "drive" has
    // been handled.
    if (mode != "standard" && mode != "advanced") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    DiskSearchRequest request;
    request.mode = mode == "advanced" ? DiskSearchMode::Advanced : DiskSearchMode::Standard;
    request.devicePath = argv[2];
    PartitionTable table;
    const DiskSearchResult result = SearchDiskPartitions(request, table, observer);
    if (!result.openError.empty()) {
        std::fprintf(stderr, "%s\n", result.openError.c_str());
        return 2;
    }
    // The finds printed here are read from result.finds; `table`, though handed to the search, is
    // not read afterwards.
    for (const PartitionEntry& entry : result.finds) {
        std::printf("%s\t%llu\t%llu\n", entry.label.c_str(),
                    static_cast<unsigned long long>(entry.startSector),
                    static_cast<unsigned long long>(entry.endSector));
    }
    std::fflush(stdout);
    // The disk search also reports how many sectors it read to test, which is printed after the
    // end message and the unreadable sectors.
    std::fprintf(stderr, "%s\n%s\nsectors read to test: %llu\n", result.endMessage.c_str(),
                 result.unreadableText.c_str(),
                 static_cast<unsigned long long>(result.sectorsRead));
    return 0;
}
