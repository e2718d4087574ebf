/*
 * Holds one fixed-size row per file found by a scan, in the order added, with names copied into a
 * pool of 64 KiB chunks and the rare damaged recorded sizes in a side map keyed by row index. Rows
 * are added bare; setListed later gives a row its name, size and time, and the other setters fill
 * in record facts and times. rowsOfParent answers folder listings from a parent-key index that is
 * built on first use and cached; add, setParentKey and clear mark it stale, so the next query
 * rebuilds it.
 */
#include "results/file_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace engine::results {

void FileTable::clear() {
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_recordedSizes.clear();
    m_chunks.clear();
    // Same mark as a fresh table: the next name always opens a new chunk.
    m_chunkUsed = kChunkBytes;
    m_byParent.clear();
    m_byParentValid = false;
}

void FileTable::add(const FileRow& row) {
    m_rows.push_back(row);
    m_byParentValid = false;
}

void FileTable::setParentKey(std::size_t index, std::uint32_t parentKey) {
    m_rows[index].parentKey = parentKey;
    m_byParentValid = false;
}

void FileTable::setListed(std::size_t index, std::string_view name, std::uint64_t size,
                          std::uint64_t time) {
    FileRow& row = m_rows[index];
    // Cut to 0xFFFF bytes so the length fits nameLength, and a name that long still fits an empty
    // 65536-byte chunk. Example: with 65000 bytes used, a 600-byte name gives 65600 > 65536, so it
    // goes at offset 0 of a new chunk.
    const std::size_t length = std::min<std::size_t>(name.size(), 0xFFFF);
    // An empty first name needs a chunk too: its row points into one.
    if (m_chunks.empty() || m_chunkUsed + length > kChunkBytes) {
        m_chunks.push_back(std::make_unique<char[]>(kChunkBytes));
        m_chunkUsed = 0;
    }
    std::memcpy(m_chunks.back().get() + m_chunkUsed, name.data(), length);
    row.nameChunk = static_cast<std::uint32_t>(m_chunks.size() - 1);
    row.nameOffset = static_cast<std::uint16_t>(m_chunkUsed);
    row.nameLength = static_cast<std::uint16_t>(length);
    // Listing a row again stores its name anew; the earlier bytes stay in their chunk until clear.
    m_chunkUsed += length;
    row.size = size;
    row.time = time;
    row.flags |= kFileListed;
}

void FileTable::setRecordFacts(std::size_t index, std::uint32_t recordNumber, bool deleted) {
    FileRow& row = m_rows[index];
    // 0 stands for no known record number and keeps the one already stored.
    if (recordNumber != 0) {
        row.recordNumber = recordNumber;
    }
    // Both deleted bits are cleared first, so once the record's facts are stored the row is no
    // longer marked unread, whatever `deleted` says.
    row.flags = static_cast<std::uint8_t>((row.flags & ~(kFileDeleted | kFileDeletedUnread)) |
                                          (deleted ? kFileDeleted : 0));
}

void FileTable::setRecordTimes(std::size_t index, std::uint64_t modified, std::uint64_t accessed) {
    m_rows[index].modified = modified;
    m_rows[index].accessed = accessed;
}

void FileTable::setSizeDamaged(std::size_t index, std::uint64_t recorded) {
    m_rows[index].flags |= kFileSizeDamaged;
    m_recordedSizes[static_cast<std::uint32_t>(index)] = recorded;
}

std::uint64_t FileTable::recordedSize(std::size_t index) const {
    if ((m_rows[index].flags & kFileSizeDamaged) == 0) {
        return 0;
    }
    const auto found = m_recordedSizes.find(static_cast<std::uint32_t>(index));
    return found == m_recordedSizes.end() ? 0 : found->second;
}

std::string_view FileTable::name(std::size_t index) const {
    const FileRow& row = m_rows[index];
    if ((row.flags & kFileListed) == 0 || row.nameLength == 0) {
        return {};
    }
    return {m_chunks[row.nameChunk].get() + row.nameOffset, row.nameLength};
}

std::span<const std::uint32_t> FileTable::rowsOfParent(std::uint32_t parentKey) {
    if (!m_byParentValid) {
        // A stable radix sort on the parent key, 16 bits a pass: no comparisons, and no more
        // room than one more index per row.
        const std::size_t n = m_rows.size();
        m_byParent.resize(n);
        std::vector<std::uint32_t> scratch(n);
        std::vector<std::uint32_t> counts(std::size_t{1} << 16);
        for (std::size_t i = 0; i < n; ++i) {
            scratch[i] = static_cast<std::uint32_t>(i);
        }
        // Low half first, then high half. Each pass keeps equal digits in their input order, and
        // scratch starts as 0..n-1, so after the high pass rows are ordered by the full key with
        // ties in table order.
        for (const unsigned shift : {0u, 16u}) {
            std::fill(counts.begin(), counts.end(), 0u);
            for (std::size_t i = 0; i < n; ++i) {
                ++counts[(m_rows[scratch[i]].parentKey >> shift) & 0xFFFF];
            }
            std::uint32_t at = 0;
            for (std::uint32_t& count : counts) {
                // Counts become start positions: counts 2, 0, 3 for digits 0, 1, 2 become 0, 2, 2.
                at += std::exchange(count, at);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t row = scratch[i];
                m_byParent[counts[(m_rows[row].parentKey >> shift) & 0xFFFF]++] = row;
            }
            if (shift == 0) {
                // The low pass wrote into m_byParent; swapping makes its result the input of the
                // high pass, which writes back into m_byParent.
                m_byParent.swap(scratch);
            }
        }
        m_byParentValid = true;
    }
    const auto keyBelow = [this, parentKey](std::uint32_t i) {
        return m_rows[i].parentKey < parentKey;
    };
    const auto keyAtMost = [this, parentKey](std::uint32_t i) {
        return m_rows[i].parentKey <= parentKey;
    };
    // Two binary searches over the sorted indexes give the run of rows with this key; a key no row
    // has gives an empty span. The span views m_byParent, which the next rebuild rewrites.
    const auto first = std::partition_point(m_byParent.begin(), m_byParent.end(), keyBelow);
    const auto last = std::partition_point(first, m_byParent.end(), keyAtMost);
    return {first, last};
}

std::array<std::string, 6> FileTable::texts(std::size_t index) const {
    const FileRow& row = m_rows[index];
    std::array<std::string, 6> out;
    out[0] = std::to_string(row.parentKey) + "|" + std::to_string(row.location) + "|";
    if ((row.flags & kFileListed) != 0) {
        out[1] = std::string(name(index));
        out[2] = std::to_string(row.size);
        out[3] = std::to_string(row.time);
    }
    out[5] = std::to_string(row.parentKey);
    return out;
}

}  // namespace engine::results
