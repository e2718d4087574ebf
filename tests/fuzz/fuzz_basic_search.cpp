// Any image (see sparse_image.h) as one partition: Basic Search on what its first sector says
// it holds (NTFS through its $MFT, FAT through its directory clusters, the geometry rebuilt
// when the boot sector gives none), then every folder listed and every file located. Covers
// the walks single-record targets miss: $MFT run lists with attribute lists, orphans, parent
// cycles and "QVK_Miscellaneous".
#include <cstddef>
#include <cstdint>

#include "base/scan_observer.h"
#include "partition/partition_params.h"
#include "session/search_session.h"
#include "sparse_image.h"
#include "walk_results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    using namespace engine;
    fuzz::SparseReader reader(data, size);
    partition::PartitionParams whole;
    whole.fileSystem = partition::FileSystem::Unknown;
    whole.startSector = 0;
    whole.endSector = reader.sectorCount();
    const session::PreparedSearch prepared = session::PrepareSearch(reader, whole);
    if (!prepared.searchable()) {
        return 0;
    }
    session::BasicSearchSetup setup;
    setup.params = prepared.params;
    setup.paramsComputed = prepared.computed();
    setup.miscellaneousTime = 0;
    setup.readFileDetails = true;
    results::ResultsTree tree;
    results::FileTable files;
    ScanObserver observer;
    const auto found = session::RunBasicSearch(reader, setup, tree, files, observer);
    if (found.searched) {
        fuzz::ListAndLocateAll(found, prepared.params, reader, tree, files);
    }
    return 0;
}
