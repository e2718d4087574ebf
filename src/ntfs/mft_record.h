#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace engine::ntfs {

// MFT records are 1024 bytes (two sectors) on every volume this engine reads.
inline constexpr std::uint32_t kMftRecordSize = 1024;
inline constexpr std::uint32_t kSectorsPerMftRecord = kMftRecordSize / 512;
inline constexpr std::uint64_t kMftRecordNumber = 0;
inline constexpr std::uint64_t kRootRecordNumber = 5;

inline constexpr std::uint32_t kAttributeStandardInformation = 0x10;
inline constexpr std::uint32_t kAttributeList = 0x20;
inline constexpr std::uint32_t kAttributeFileName = 0x30;
inline constexpr std::uint32_t kAttributeData = 0x80;

// The low byte of a record's flags as the engine classifies it. Records with further flag bits
// set (the view indexes of $Extend) match none of these and are not listed.
inline constexpr std::uint8_t kStateDeletedFile = 0;
inline constexpr std::uint8_t kStateFile = 1;
inline constexpr std::uint8_t kStateDeletedFolder = 2;
inline constexpr std::uint8_t kStateFolder = 3;

// $FILE_NAME namespaces in the order names are tried: a long name wins over its DOS short name.
inline constexpr std::uint8_t kNamespacePosix = 0;
inline constexpr std::uint8_t kNamespaceWin32 = 1;
inline constexpr std::uint8_t kNamespaceDos = 2;
inline constexpr std::uint8_t kNamespaceWin32AndDos = 3;
inline constexpr std::array<std::uint8_t, 4> NamespaceOrder = {
    kNamespaceWin32, kNamespaceWin32AndDos, kNamespaceDos, kNamespacePosix};

// A 64-bit MFT reference: a 48-bit record number and the record's 16-bit sequence number.
struct FileReference {
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
};
inline FileReference SplitReference(std::uint64_t reference) {
    return {reference & 0x0000FFFFFFFFFFFFull, static_cast<std::uint16_t>(reference >> 48)};
}

// The header fields of a record that the engine uses.
struct RecordHeader {
    std::uint16_t sequence = 0;
    std::uint8_t state = 0;          // low byte of the flags, see kState*
    std::uint64_t baseRecord = 0;    // nonzero in an extension record: the record it extends
    std::uint16_t baseSequence = 0;  // and that record's sequence number
    std::uint32_t recordNumber = 0;  // the record's own number (0 in records older than NTFS 3.1)
};

bool HasFileSignature(std::span<const std::byte> record);

// Puts back the last two bytes of every sector that the update-sequence array covers. Offsets
// and counts that do not fit the buffer change nothing. Returns false when a sector's stored
// end did not carry the sequence number (a torn write); the record is repaired all the same.
bool ApplyRecordFixup(std::span<std::byte> record);

// Header of a record that has the "FILE" signature; nullopt otherwise.
std::optional<RecordHeader> ReadRecordHeader(std::span<const std::byte> record);

// One attribute of a record, its bytes checked to lie inside the record.
struct AttributeView {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;  // from the start of the record
    std::span<const std::byte> bytes;
    bool nonResident = false;
    std::uint8_t nameLength = 0;

    // The value of a resident attribute, or an empty span when the header's value offset and
    // length do not fit the attribute.
    std::span<const std::byte> residentValue() const;
};

// Calls `visit(const AttributeView&)` for each attribute until it returns false, the end marker
// comes, or a length would leave the record. The walk cannot loop: every step moves forward.
template <typename Visit>
void ForEachAttribute(std::span<const std::byte> record, Visit&& visit);

struct FileNameInfo {
    std::string name;  // UTF-8
    FileReference parent;
    std::uint64_t creationTime = 0;  // FILETIME
};

// How a name is taken from a $FILE_NAME: cleaned for files shown to the user, unchanged for
// folders found by the scan, or not at all when only the parent and time are wanted.
enum class NameForm { Cleaned, Unchanged, Skipped };

// The first unnamed $FILE_NAME of `record` in namespace `nameSpace`.
std::optional<FileNameInfo> ReadFileNameAttribute(std::span<const std::byte> record,
                                                  std::uint8_t nameSpace, NameForm form);
// The first name found trying the namespaces in NamespaceOrder.
std::optional<FileNameInfo> ReadFileNameInOrder(std::span<const std::byte> record, NameForm form);

// The modification and last-access times (FILETIMEs) a record keeps: those of
// $STANDARD_INFORMATION, which Windows updates, else (missing, or its times 0) those of the
// first $FILE_NAME in NamespaceOrder. nullopt when the record has neither.
struct RecordTimes {
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    bool fromFileName = false;
};
std::optional<RecordTimes> ReadRecordTimes(std::span<const std::byte> record);

// The size of a file's unnamed $DATA as its record gives it, and bounded by what the attribute
// can hold: a damaged size field (one flipped bit makes a 652-byte file 8 EiB long) must not be
// listed or written as it stands.
struct DataSize {
    std::uint64_t recorded = 0;  // the real size of non-resident data, a resident value's length
    std::uint64_t bounded = 0;   // never more than `recorded`
    bool damaged() const { return bounded < recorded; }
};

// Size of the unnamed $DATA. Non-resident data is bounded by its allocated size and, when
// `sectorsPerCluster` is given and the record has no attribute list (so that its one extent
// holds all the data), by the clusters of its runs; resident data by the bytes its attribute
// holds. Extents that do not start at the beginning of the data (in extension records) carry no
// size and are passed over.
std::optional<DataSize> ReadDataSize(std::span<const std::byte> record,
                                     std::uint32_t sectorsPerCluster = 0);

// "size field damaged: N recorded, M written" (or "listed", or whatever `what` says).
std::string SizeFieldDamagedText(std::uint64_t recorded, std::uint64_t kept,
                                 std::string_view what = "written");

enum class DataKind { None = 0, Resident = 1, NonResident = 2 };
struct DataAttribute {
    DataKind kind = DataKind::None;
    std::uint32_t offset = 0;
};
DataAttribute FindDataAttribute(std::span<const std::byte> record);

// The name a file is listed under: its own, or "FILE_<record>" when its $FILE_NAME holds an
// empty one (or one of removed characters only), as a folder without a name is "DIR_<n>".
std::string ListedFileName(std::string name, std::uint64_t recordNumber);

// ---------------------------------------------------------------------------------------------

template <typename Visit>
void ForEachAttribute(std::span<const std::byte> record, Visit&& visit) {
    if (record.size() < 24) {
        return;
    }
    const auto u32At = [&](std::size_t at) {
        return static_cast<std::uint32_t>(std::to_integer<std::uint32_t>(record[at]) |
                                          std::to_integer<std::uint32_t>(record[at + 1]) << 8 |
                                          std::to_integer<std::uint32_t>(record[at + 2]) << 16 |
                                          std::to_integer<std::uint32_t>(record[at + 3]) << 24);
    };
    std::size_t offset =
        std::to_integer<std::size_t>(record[20]) | std::to_integer<std::size_t>(record[21]) << 8;
    // An attribute header is at least 16 bytes; anything shorter or longer than what is left of
    // the record is damage and ends the walk.
    while (offset + 16 <= record.size()) {
        const std::uint32_t type = u32At(offset);
        if (type == 0 || type == 0xFFFFFFFFu) {
            return;
        }
        const std::uint32_t length = u32At(offset + 4);
        if (length < 16 || length > record.size() - offset) {
            return;
        }
        AttributeView attribute;
        attribute.type = type;
        attribute.offset = static_cast<std::uint32_t>(offset);
        attribute.bytes = record.subspan(offset, length);
        attribute.nonResident = record[offset + 8] != std::byte{0};
        attribute.nameLength = std::to_integer<std::uint8_t>(record[offset + 9]);
        if (!visit(static_cast<const AttributeView&>(attribute))) {
            return;
        }
        offset += length;
    }
}

}  // namespace engine::ntfs
