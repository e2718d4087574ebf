/*
 * Reads the fields the engine needs from one MFT record buffer. Nearly every lookup walks the
 * attributes with ForEachAttribute and stops at the first one that qualifies. Offsets taken from
 * the record are checked through LeReader or by earlier length checks, so damaged fields give
 * empty spans, zero sizes or nullopt instead of reads past the buffer. $FILE_NAME lookups share
 * FileNameValue to screen an attribute and DecodeFileName to build the FileNameInfo. Sector ends
 * hold their true bytes only after ApplyRecordFixup has run on the buffer.
 */
#include "ntfs/mft_record.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/le_reader.h"
#include "base/utf16_text.h"
#include "ntfs/data_runs.h"

namespace engine::ntfs {
namespace {

// Used both as the fixup stride and as the bytes per sector when ReadDataSize bounds data by its
// runs.
constexpr std::size_t kSector = 512;

// $FILE_NAME value fields.
constexpr std::size_t kNameParent = 0;
constexpr std::size_t kNameCreationTime = 8;
constexpr std::size_t kNameLength = 64;
constexpr std::size_t kNameSpace = 65;
// Name units start right after the length byte (64) and the namespace byte (65).
constexpr std::size_t kNameUnits = 66;

}  // namespace

bool HasFileSignature(std::span<const std::byte> record) {
    return record.size() >= 4 && record[0] == std::byte{'F'} && record[1] == std::byte{'I'} &&
           record[2] == std::byte{'L'} && record[3] == std::byte{'E'};
}

bool ApplyRecordFixup(std::span<std::byte> record) {
    const base::LeReader bytes(record);
    // Header offsets 4 and 6 hold the update-sequence array's offset and its entry count; the
    // count includes the sequence number itself.
    const std::uint16_t arrayOffset = bytes.u16(4);
    const std::uint16_t entries = bytes.u16(6);
    // The array holds the sequence number and then one saved sector end per sector.
    if (entries < 2 || !bytes.has(arrayOffset, std::uint64_t{entries} * 2)) {
        // With 0 or 1 entries no sector is covered, so nothing is compared and the record counts
        // as intact.
        return true;
    }
    const std::byte seq0 = record[arrayOffset];
    const std::byte seq1 = record[arrayOffset + 1];
    bool intact = true;
    // Entries minus one sectors are covered: with 3 entries, sectors 0 and 1, whose ends sit at
    // bytes 510 and 1022.
    for (std::size_t i = 0; i + 1 < entries; ++i) {
        const std::size_t end = kSector * i + kSector - 2;
        // Sectors past the buffer end the loop; the sectors before them stay restored.
        if (end + 2 > record.size()) {
            break;
        }
        // A mismatch is only noted; the saved bytes are put back regardless.
        if (record[end] != seq0 || record[end + 1] != seq1) {
            intact = false;
        }
        // Saved entry i follows the sequence number, at arrayOffset + 2 + 2i.
        record[end] = record[arrayOffset + 2 + 2 * i];
        record[end + 1] = record[arrayOffset + 3 + 2 * i];
    }
    return intact;
}

std::optional<RecordHeader> ReadRecordHeader(std::span<const std::byte> record) {
    // 48 bytes make every field read below, up to the u32 at 44, lie inside the record.
    if (!HasFileSignature(record) || record.size() < 48) {
        return std::nullopt;
    }
    const base::LeReader bytes(record);
    RecordHeader header;
    header.sequence = bytes.u16(16);
    header.state = bytes.u8(22);
    const FileReference base = SplitReference(bytes.u64(32));
    header.baseRecord = base.record;
    header.baseSequence = base.sequence;
    header.recordNumber = bytes.u32(44);
    return header;
}

std::span<const std::byte> AttributeView::residentValue() const {
    const base::LeReader header(bytes);
    // Bytes 16 to 23 hold the value length (u32 at 16) and the value offset (u16 at 20).
    if (nonResident || !header.has(16, 8)) {
        return {};
    }
    return header.sub(header.u16(20), header.u32(16));
}

std::string ListedFileName(std::string name, std::uint64_t recordNumber) {
    // For example, an empty name in record 1234 gives "FILE_1234".
    return name.empty() ? "FILE_" + std::to_string(recordNumber) : name;
}

namespace {

// The value of `attribute` when it is a sound unnamed, resident $FILE_NAME whose name fits its
// value; an empty span otherwise.
std::span<const std::byte> FileNameValue(const AttributeView& attribute) {
    if (attribute.type != kAttributeFileName || attribute.nameLength != 0 ||
        attribute.nonResident) {
        return {};
    }
    const auto bytes = attribute.residentValue();
    const base::LeReader value(bytes);
    // The fixed fields up to the namespace byte must exist before the length and namespace bytes
    // are read.
    if (!value.has(0, kNameUnits)) {
        return {};
    }
    // A name that runs past its value is damage: this attribute is not a name.
    if (!value.has(kNameUnits, 2 * std::size_t{value.u8(kNameLength)})) {
        return {};
    }
    // The whole value is returned, so callers can read the namespace byte at 65 without a further
    // check.
    return bytes;
}

FileNameInfo DecodeFileName(std::span<const std::byte> bytes, NameForm form) {
    const base::LeReader value(bytes);
    FileNameInfo info;
    info.parent = SplitReference(value.u64(kNameParent));
    info.creationTime = value.u64(kNameCreationTime);
    // Skipped leaves the name empty and never touches the units.
    if (form == NameForm::Skipped) {
        return info;
    }
    // At most 255 units: the length is one byte. Cleaning drops characters before the units
    // are paired into characters, so it works on the units, not on the text.
    std::array<char16_t, 255> units;
    // One byte long, so the length never exceeds the 255-unit array.
    const std::size_t length = value.u8(kNameLength);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto at = kNameUnits + 2 * i;
        const auto unit = static_cast<char16_t>(std::to_integer<unsigned>(bytes[at]) |
                                                std::to_integer<unsigned>(bytes[at + 1]) << 8);
        if (form != NameForm::Cleaned) {
            units[kept++] = unit;
        } else if (unit <= 0x1F) {
            units[kept++] = u' ';
        } else if (!base::IsRemovedFromNames(unit)) {
            units[kept++] = unit;
        }
    }
    info.name = base::Utf16ToUtf8(std::u16string_view(units.data(), kept));
    return info;
}

}  // namespace

std::optional<FileNameInfo> ReadFileNameAttribute(std::span<const std::byte> record,
                                                  std::uint8_t nameSpace, NameForm form) {
    std::span<const std::byte> found;
    // The visitor returns true to keep walking and false to stop at the first match.
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        const auto value = FileNameValue(attribute);
        if (value.empty() || std::to_integer<std::uint8_t>(value[kNameSpace]) != nameSpace) {
            return true;
        }
        found = value;
        return false;
    });
    if (found.empty()) {
        return std::nullopt;
    }
    return DecodeFileName(found, form);
}

std::optional<FileNameInfo> ReadFileNameInOrder(std::span<const std::byte> record, NameForm form) {
    // One walk over the attributes: the first name of each namespace, then the most wanted.
    std::array<std::span<const std::byte>, 4> first;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        const auto value = FileNameValue(attribute);
        if (value.empty()) {
            return true;
        }
        const auto nameSpace = std::to_integer<std::uint8_t>(value[kNameSpace]);
        // Namespaces above 3 are ignored, and a later name in an already filled namespace never
        // replaces the first.
        if (nameSpace < first.size() && first[nameSpace].empty()) {
            first[nameSpace] = value;
        }
        // The walk stops once NamespaceOrder[0] (Win32) is filled, since no other name can be
        // preferred over it.
        return first[NamespaceOrder[0]].empty();
    });
    // If only DOS and POSIX names were found, DOS wins because it comes before POSIX in
    // NamespaceOrder.
    for (const std::uint8_t nameSpace : NamespaceOrder) {
        if (!first[nameSpace].empty()) {
            return DecodeFileName(first[nameSpace], form);
        }
    }
    return std::nullopt;
}

std::optional<RecordTimes> ReadRecordTimes(std::span<const std::byte> record) {
    // $STANDARD_INFORMATION: created, modified, record changed, accessed. $FILE_NAME: the
    // parent reference, then the same four.
    constexpr std::size_t kInfoModified = 8;
    constexpr std::size_t kInfoAccessed = 24;
    constexpr std::size_t kNameModified = 16;
    constexpr std::size_t kNameAccessed = 32;
    std::optional<RecordTimes> times;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        // Only the first resident $STANDARD_INFORMATION is looked at: the visitor stops there
        // whether or not its times are usable.
        if (attribute.type != kAttributeStandardInformation || attribute.nonResident) {
            return true;
        }
        const base::LeReader value(attribute.residentValue());
        // mkntfs leaves the times of some system files 0: not recorded, so the name's count.
        if (value.has(0, kInfoAccessed + 8) && value.u64(kInfoModified) != 0) {
            times = RecordTimes{value.u64(kInfoModified), value.u64(kInfoAccessed), false};
        }
        return false;
    });
    if (times) {
        return times;
    }
    // One walk per namespace, so a name in an earlier namespace wins even when it comes later in
    // the record.
    for (const std::uint8_t nameSpace : NamespaceOrder) {
        ForEachAttribute(record, [&](const AttributeView& attribute) {
            if (attribute.type != kAttributeFileName || attribute.nameLength != 0 ||
                attribute.nonResident) {
                return true;
            }
            const base::LeReader value(attribute.residentValue());
            // Only 66 bytes are required here, which covers the accessed time at 32 to 39; the
            // name itself is not checked.
            if (!value.has(0, kNameUnits) || value.u8(kNameSpace) != nameSpace) {
                return true;
            }
            times = RecordTimes{value.u64(kNameModified), value.u64(kNameAccessed), true};
            return false;
        });
        if (times) {
            return times;
        }
    }
    return std::nullopt;
}

std::optional<DataSize> ReadDataSize(std::span<const std::byte> record,
                                     std::uint32_t sectorsPerCluster) {
    std::optional<DataSize> size;
    bool listed = false;  // an attribute list: the data may go on in extension records
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        // Only a list met before the unnamed $DATA in the walk stops the run bound from applying.
        if (attribute.type == kAttributeList) {
            listed = true;
            return true;
        }
        if (attribute.type != kAttributeData || attribute.nameLength != 0) {
            return true;
        }
        const base::LeReader header(attribute.bytes);
        if (attribute.nonResident) {
            // The real size at 48 needs 56 bytes; a nonzero starting VCN at 16 marks an extent
            // that does not start the data.
            if (!header.has(48, 8) || header.u64(16) != 0) {
                return true;
            }
            DataSize found;
            found.recorded = header.u64(48);
            // The allocated size at 40 is the first bound.
            found.bounded = std::min(found.recorded, header.u64(40));
            const std::uint16_t runsAt = header.u16(32);
            if (sectorsPerCluster != 0 && !listed && runsAt < attribute.bytes.size()) {
                bool damaged = false;
                const std::uint64_t sectors =
                    TotalSectors(DecodeDataRuns(attribute.bytes, runsAt, attribute.bytes.size(), 0,
                                                sectorsPerCluster, &damaged));
                // Damaged runs, or a sector count whose byte total would overflow, leave the
                // allocated-size bound as it is; with 8 sectors of runs, a recorded 8 EiB and 4096
                // allocated, bounded ends at 4096.
                if (!damaged && sectors < std::numeric_limits<std::uint64_t>::max() / kSector) {
                    found.bounded = std::min(found.bounded, sectors * kSector);
                }
            }
            size = found;
            return false;
        }
        if (header.has(16, 4)) {
            DataSize found;
            found.recorded = header.u32(16);
            // Without a value offset, valueAt equals the attribute size and leaves room for 0
            // bytes.
            const std::size_t valueAt = header.has(20, 2) ? header.u16(20) : attribute.bytes.size();
            // For example, a 100-byte attribute with its value at 24 claiming 652 bytes gives
            // bounded 76, so damaged() is true.
            found.bounded = std::min<std::uint64_t>(
                found.recorded,
                valueAt <= attribute.bytes.size() ? attribute.bytes.size() - valueAt : 0);
            size = found;
            return false;
        }
        return true;
    });
    return size;
}

std::string SizeFieldDamagedText(std::uint64_t recorded, std::uint64_t kept,
                                 std::string_view what) {
    return "size field damaged: " + std::to_string(recorded) + " recorded, " +
           std::to_string(kept) + " " + std::string(what);
}

DataAttribute FindDataAttribute(std::span<const std::byte> record) {
    DataAttribute found;
    ForEachAttribute(record, [&](const AttributeView& attribute) {
        if (attribute.type != kAttributeData || attribute.nameLength != 0) {
            return true;
        }
        // Byte 8 lies inside the 16 bytes every walked attribute has; any value other than 0 or 1
        // gives DataKind::None.
        const std::uint8_t residency = std::to_integer<std::uint8_t>(attribute.bytes[8]);
        found.kind = residency == 0   ? DataKind::Resident
                     : residency == 1 ? DataKind::NonResident
                                      : DataKind::None;
        found.offset = attribute.offset;
        return false;
    });
    // With no unnamed $DATA the result keeps kind None and offset 0.
    return found;
}

}  // namespace engine::ntfs
