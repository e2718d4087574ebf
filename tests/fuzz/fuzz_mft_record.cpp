// Any bytes as one MFT record: fix-up, the attribute walk, names, sizes, data runs and the
// location of the file's data (attribute lists included) must stay inside the record; the same
// bytes as compressed data must decompress without leaving the output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "disk/sector_reader.h"
#include "ntfs/data_runs.h"
#include "ntfs/file_data.h"
#include "ntfs/lznt1.h"
#include "ntfs/mft_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return 0;
    }
    std::vector<std::byte> record(reinterpret_cast<const std::byte*>(data),
                                  reinterpret_cast<const std::byte*>(data + size));
    using namespace engine::ntfs;
    std::vector<std::byte> unit(8192);
    DecompressLznt1(record, unit);
    ApplyRecordFixup(record);
    if (!ReadRecordHeader(record)) {
        return 0;
    }
    ReadFileNameInOrder(record, NameForm::Cleaned);
    ReadFileNameInOrder(record, NameForm::Unchanged);
    ReadDataSize(record);
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        attribute.residentValue();
        if (attribute.nonResident && attribute.bytes.size() >= 0x22) {
            const auto runsOffset = static_cast<std::size_t>(attribute.bytes[0x20]) |
                                    (static_cast<std::size_t>(attribute.bytes[0x21]) << 8);
            const RunList runs =
                DecodeDataRuns(attribute.bytes, runsOffset, attribute.bytes.size(), 2048, 8);
            MapVirtualSector(runs, 12345);
            MapRecordToSector(runs, 7);
            TotalSectors(runs);
        }
        return true;
    });
    // The record as record 0 of a one-record $MFT at sector 0 of a source of its own bytes.
    std::vector<std::byte> source(record);
    source.resize(4096);
    engine::disk::MemoryReader reader(source);
    const NtfsGeometry geometry{0, 1, 0, 2};
    const RunList mft = {{1, 2}};
    LocateFileData(reader, mft, geometry, 0, 0);
    return 0;
}
