// Any image (see sparse_image.h, after one byte that picks NTFS, FAT16 or FAT32) searched
// whole by Deep Search: every sector classified as a record or directory cluster, the volumes
// confirmed from boot sectors, folder pairs or records, then every folder listed and every
// file located on its own volume.
#include <cstddef>
#include <cstdint>

#include "base/scan_observer.h"
#include "session/deep_search.h"
#include "sparse_image.h"
#include "walk_results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    using namespace engine;
    using partition::FileSystem;
    constexpr FileSystem kChoices[] = {FileSystem::Ntfs, FileSystem::Fat32, FileSystem::Fat16};
    // Every sector is classified: a smaller range keeps the runs quick.
    fuzz::SparseReader reader(data + 1, size - 1, std::uint64_t{1} << 15);
    session::DeepSearchSetup setup;
    setup.fileSystem = kChoices[data[0] % 3];
    setup.start = 0;
    setup.end = reader.sectorCount();
    setup.miscellaneousTime = 0;
    // The partition list's geometry when the byte asks for it (NTFS takes it first).
    if ((data[0] & 0x80) != 0) {
        partition::PartitionParams whole;
        whole.fileSystem = setup.fileSystem;
        whole.startSector = 0;
        whole.endSector = reader.sectorCount();
        partition::ComputePartitionParams(reader, whole);
        setup.partitions.push_back(whole);
    }
    results::ResultsTree tree;
    results::FileTable files;
    ScanObserver observer;
    const auto found = session::RunDeepSearch(reader, setup, tree, files, observer);
    partition::PartitionParams params;
    params.fileSystem = setup.fileSystem;
    params.startSector = setup.start;
    params.endSector = setup.end;
    fuzz::ListAndLocateAll(found, params, reader, tree, files);
    return 0;
}
