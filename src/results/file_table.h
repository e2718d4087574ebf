#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::results {

// Where a file's data is found again, per file system. NTFS rows point at the file's MFT
// record; FAT rows (added by the FAT engine) at the file's first cluster of a given volume.
enum class LocationKind : std::uint8_t { NtfsRecord = 0, FatCluster = 1 };

inline constexpr std::uint8_t kFileDeleted = 1;
inline constexpr std::uint8_t kFileListed = 2;  // name, size and time are known
// Loaded from a recovery log, which keeps no deleted mark nor record number: both are read from
// the file's record when its folder is listed.
inline constexpr std::uint8_t kFileDeletedUnread = 4;
// Its size field said more than the file system can hold for it; `size` is what it can.
inline constexpr std::uint8_t kFileSizeDamaged = 8;

// One file found by a scan. Typed and small: a disk with millions of files keeps one of these
// per file, names in a shared pool instead of a string each.
struct FileRow {
    std::uint64_t location = 0;  // NTFS: absolute sector of the record; FAT: first cluster
    std::uint64_t size = 0;      // once listed
    std::uint64_t time = 0;      // NTFS: creation FILETIME; FAT: DOS date << 16 | time
    // NTFS, once the record was read: its modification and access FILETIMEs, which time
    // filters judge by; kept here because a folder is listed again after a filter counts it.
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    std::uint32_t nameChunk = 0;  // once listed: where the name lies in the pool
    std::uint16_t nameOffset = 0;
    std::uint16_t nameLength = 0;
    std::uint32_t recordNumber = 0;  // NTFS: MFT record number; FAT: index of the volume
    std::uint32_t parentKey = 0;
    std::uint16_t parentSequence = 0;  // NTFS: sequence half of the parent reference
    LocationKind kind = LocationKind::NtfsRecord;
    std::uint8_t flags = 0;  // kFileDeleted, kFileListed, kFileDeletedUnread, kFileSizeDamaged
};

// The files of a scan in the order found, with an index by parent key for listing folders.
class FileTable {
public:
    void clear();
    std::size_t size() const { return m_rows.size(); }
    void reserve(std::size_t rows) { m_rows.reserve(rows); }

    void add(const FileRow& row);
    const FileRow& row(std::size_t index) const { return m_rows[index]; }
    std::span<const FileRow> rows() const { return m_rows; }
    void setParentKey(std::size_t index, std::uint32_t parentKey);

    // Stores what listing the file found; its name is kept from then on.
    void setListed(std::size_t index, std::string_view name, std::uint64_t size,
                   std::uint64_t time);
    std::string_view name(std::size_t index) const;
    void setRecordTimes(std::size_t index, std::uint64_t modified, std::uint64_t accessed);
    // Marks a listed file whose size field said `recorded` bytes, more than its listed size.
    void setSizeDamaged(std::size_t index, std::uint64_t recorded);
    // What the damaged size field of a row marked so said; 0 for every other row.
    std::uint64_t recordedSize(std::size_t index) const;
    // Stores what the file's record says of it where a recovery log left that open.
    void setRecordFacts(std::size_t index, std::uint32_t recordNumber, bool deleted);

    // Indexes of the rows whose parent is `parentKey`, in table order.
    std::span<const std::uint32_t> rowsOfParent(std::uint32_t parentKey);

    // The row as the recovery log keeps it: locator "parent|sector|", name, size, time, (unused),
    // parent key. Name, size and time are empty until the file has been listed.
    std::array<std::string, 6> texts(std::size_t index) const;

private:
    static constexpr std::size_t kChunkBytes = 1 << 16;

    std::vector<FileRow> m_rows;
    // Few rows have a damaged size field: their recorded sizes are kept apart, not in each row.
    std::unordered_map<std::uint32_t, std::uint64_t> m_recordedSizes;
    // Names in fixed chunks: growing never copies what is stored, so memory stays flat.
    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::size_t m_chunkUsed = kChunkBytes;
    std::vector<std::uint32_t> m_byParent;  // row indexes sorted by parent key, stable
    bool m_byParentValid = false;
};

}  // namespace engine::results
