/*
 * Turns NTFS mapping pairs into runs of absolute sectors and looks sectors up in them.
 * DecodeDataRuns takes each offset relative to the last non-sparse run and checks every step for
 * 64-bit overflow. MapVirtualSector walks the runs with a running total of their lengths, and
 * MapRecordToSector scales a record number into a virtual sector first.
 */
#include "ntfs/data_runs.h"

#include <limits>

#include "base/le_reader.h"
#include "ntfs/mft_record.h"

namespace engine::ntfs {

RunList DecodeDataRuns(std::span<const std::byte> buffer, std::size_t startOffset,
                       std::size_t endOffset, std::uint64_t partitionStart,
                       std::uint32_t sectorsPerCluster, bool* damaged) {
    RunList runs;
    bool broken = false;
    const base::LeReader bytes(buffer);
    const std::size_t end = std::min(endOffset, buffer.size());
    const std::uint64_t spc = sectorsPerCluster;
    std::int64_t lcn = 0;  // cluster of the last run that has clusters
    std::size_t pos = startOffset;
    while (pos < end) {
        const std::uint8_t header = bytes.u8(pos);
        if (header == 0) {
            break;
        }
        // The low nibble is the byte width of the cluster count and the high nibble that of the
        // offset: header 0x21 means a 1-byte count and a 2-byte offset.
        const unsigned lengthWidth = header & 0x0F;
        const unsigned offsetWidth = header >> 4;
        if (spc == 0 || lengthWidth == 0 || lengthWidth > 8 || offsetWidth > 8 ||
            pos + 1 + lengthWidth + offsetWidth > end) {
            broken = true;
            break;
        }
        const std::uint64_t clusters = bytes.uint(pos + 1, lengthWidth);
        if (clusters == 0 || clusters > std::numeric_limits<std::uint64_t>::max() / spc) {
            broken = true;
            break;
        }
        DataRun run;
        run.lengthSectors = clusters * spc;
        // A pair without an offset is sparse: it takes no sector and leaves lcn unchanged for the
        // next pair.
        run.sparse = offsetWidth == 0;
        if (offsetWidth > 0) {
            std::uint64_t raw = bytes.uint(pos + 1 + lengthWidth, offsetWidth);
            // The offset is signed over its own width: extend the sign of its top byte.
            if (offsetWidth < 8 && (raw >> (8 * offsetWidth - 1)) != 0) {
                raw |= ~std::uint64_t{0} << (8 * offsetWidth);
            }
            const auto delta = static_cast<std::int64_t>(raw);
            std::int64_t next = 0;
            if (__builtin_add_overflow(lcn, delta, &next) || next < 0) {
                broken = true;  // a cluster before the volume's first one
                break;
            }
            const auto cluster = static_cast<std::uint64_t>(next);
            std::uint64_t sector = 0;
            // Rejects a run whose absolute sector, partitionStart plus cluster times spc, would
            // not fit in 64 bits.
            if (cluster > (std::numeric_limits<std::uint64_t>::max() - partitionStart) / spc ||
                __builtin_add_overflow(partitionStart, cluster * spc, &sector)) {
                broken = true;
                break;
            }
            lcn = next;
            run.startSector = sector;
        }
        runs.push_back(run);
        pos += 1 + lengthWidth + offsetWidth;
    }
    if (damaged != nullptr) {
        *damaged = broken;
    }
    return runs;
}

std::uint64_t MapVirtualSector(std::span<const DataRun> runs, std::uint64_t virtualSector) {
    std::uint64_t before = 0;
    for (const DataRun& run : runs) {
        // Here before never exceeds virtualSector, so the difference is the offset past the
        // earlier runs. With runs of 8 and 16 sectors, virtual sector 10 maps to the second run's
        // start plus 2.
        if (virtualSector - before < run.lengthSectors) {
            return run.sparse ? 0 : run.startSector + (virtualSector - before);
        }
        before += run.lengthSectors;
        if (before > virtualSector) {
            break;  // only on overflow of the running total
        }
    }
    return 0;
}

std::uint64_t MapRecordToSector(std::span<const DataRun> runs, std::uint64_t recordNumber) {
    // A record number whose sector would overflow is treated as lying beyond the runs.
    if (recordNumber > std::numeric_limits<std::uint64_t>::max() / kSectorsPerMftRecord) {
        return 0;
    }
    return MapVirtualSector(runs, recordNumber * kSectorsPerMftRecord);
}

std::uint64_t TotalSectors(std::span<const DataRun> runs) {
    std::uint64_t total = 0;
    for (const DataRun& run : runs) {
        total += run.lengthSectors;
    }
    return total;
}

}  // namespace engine::ntfs
