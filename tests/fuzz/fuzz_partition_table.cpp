// Any bytes as a whole disk: the partition listing and the boot-sector parameters of whatever
// it finds must neither crash nor loop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/sector_reader.h"
#include "partition/partition_params.h"
#include "partition/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) {
        return 0;
    }
    // The first byte picks the logical sector size, so 4096-byte devices are covered too.
    const std::uint32_t bytesPerSector = (data[0] & 1) != 0 ? 4096 : 512;
    std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data + 1),
                                 reinterpret_cast<const std::byte*>(data + size));
    bytes.resize((bytes.size() + 511) / 512 * 512 + 512);
    engine::disk::MemoryReader reader(std::move(bytes));
    const auto listing =
        engine::partition::ListDiskPartitions(reader, 0, reader.sectorCount(), bytesPerSector);
    for (const auto& entry : listing.table.entries) {
        engine::partition::PartitionParams params;
        params.fileSystem = entry.fileSystem;
        params.startSector = entry.startSector;
        params.endSector = entry.endSector;
        engine::partition::ComputePartitionParams(reader, params);
    }
    return 0;
}
