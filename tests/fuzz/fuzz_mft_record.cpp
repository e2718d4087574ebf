// Any bytes as one MFT record: fix-up, the attribute walk, names, sizes and data runs must stay
// inside the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/data_runs.h"
#include "ntfs/mft_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return 0;
    }
    std::vector<std::byte> record(reinterpret_cast<const std::byte*>(data),
                                  reinterpret_cast<const std::byte*>(data + size));
    using namespace engine::ntfs;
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
            const RunList runs = DecodeDataRuns(attribute.bytes, runsOffset,
                                                attribute.bytes.size(), 2048, 8);
            MapVirtualSector(runs, 12345);
            MapRecordToSector(runs, 7);
            TotalSectors(runs);
        }
        return true;
    });
    return 0;
}
