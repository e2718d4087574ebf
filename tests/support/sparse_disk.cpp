/*
 * Builds disk contents in memory for the partition and file-system tests. SparseDisk keeps only
 * the 512-byte sectors that have been written, in a map keyed by LBA. Sectors never written read
 * as zeros, and sectors passed to failAt fail to read. The put helpers write little-endian
 * integers, text and bytes into single sectors, creating each sector on first write. The Write
 * functions use them to lay down MBR, GPT, FAT and NTFS structures at fixed byte offsets.
 * BorrowedReader lets code under test read a disk through a reader while the test keeps writing to
 * it.
 */
#include "support/sparse_disk.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

bool SparseDisk::read(std::uint64_t lba, std::span<std::byte> buffer,
                      engine::disk::ReadError* error) {
    // The buffer is cleared before any check, so every path that returns false leaves it all
    // zeros.
    std::fill(buffer.begin(), buffer.end(), std::byte{0});
    const std::uint64_t count = buffer.size() / 512;
    // A buffer that is not a whole number of sectors, or a start past the end, fails with error
    // code 0.
    if (buffer.size() % 512 != 0 || lba >= m_sectors) {
        if (error != nullptr) {
            *error = {0, lba, "sector " + std::to_string(lba) + " lies past the end"};
        }
        return false;
    }
    // A read that runs past the end still succeeds, and the sectors beyond the end stay zero. For
    // example, on an 8-sector disk, reading 4 sectors from LBA 6 copies sectors 6 and 7 and leaves
    // the last 1024 bytes zero.
    for (std::uint64_t i = 0; i < count && lba + i < m_sectors; ++i) {
        if (m_bad.count(lba + i) != 0) {
            // One bad sector clears even the sectors already copied and reports code 5 with the
            // failing LBA.
            std::fill(buffer.begin(), buffer.end(), std::byte{0});
            if (error != nullptr) {
                *error = {5, lba + i, "Read error at sector " + std::to_string(lba + i)};
            }
            return false;
        }
        const auto it = m_data.find(lba + i);
        if (it != m_data.end()) {
            std::memcpy(buffer.data() + i * 512, it->second.data(), 512);
        }
    }
    return true;
}

std::span<std::byte> SparseDisk::sector(std::uint64_t lba) {
    // The first write to an LBA creates its sector as zeros, so the bytes a builder does not set
    // read as zero.
    auto [it, added] = m_data.try_emplace(lba);
    if (added) {
        it->second.fill(std::byte{0});
    }
    return it->second;
}

void SparseDisk::put8(std::uint64_t lba, std::size_t offset, std::uint8_t value) {
    sector(lba)[offset] = std::byte{value};
}

void SparseDisk::put16(std::uint64_t lba, std::size_t offset, std::uint16_t value) {
    // Little-endian, low byte first: put16(…, 0x1234) writes 0x34 at offset and 0x12 at offset +
    // 1.
    for (std::size_t i = 0; i < 2; ++i) {
        put8(lba, offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void SparseDisk::put32(std::uint64_t lba, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        put8(lba, offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void SparseDisk::put64(std::uint64_t lba, std::size_t offset, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) {
        put8(lba, offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void SparseDisk::putText(std::uint64_t lba, std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        put8(lba, offset + i, static_cast<std::uint8_t>(text[i]));
    }
}

void SparseDisk::putBytes(std::uint64_t lba, std::size_t offset,
                          std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        put8(lba, offset + i, bytes[i]);
    }
}

std::unique_ptr<engine::disk::SectorReader> BorrowedReader(SparseDisk& disk) {
    // Reads and the size go to the disk itself, so later writes by the test are seen. The disk
    // must outlive the returned reader.
    struct Borrowed final : engine::disk::SectorReader {
        explicit Borrowed(SparseDisk& d) : m_disk(d) {}
        bool read(std::uint64_t lba, std::span<std::byte> buffer,
                  engine::disk::ReadError* error) override {
            return m_disk.read(lba, buffer, error);
        }
        std::uint64_t sectorCount() const override { return m_disk.sectorCount(); }
        const std::string& path() const override { return m_disk.path(); }
        SparseDisk& m_disk;
    };
    return std::make_unique<Borrowed>(disk);
}

void WriteBootSignature(SparseDisk& disk, std::uint64_t lba) {
    disk.put8(lba, 510, 0x55);
    disk.put8(lba, 511, 0xAA);
}

void WriteMbrEntry(SparseDisk& disk, std::uint64_t tableLba, int slot, std::uint8_t type,
                   std::uint32_t first, std::uint32_t count) {
    // Partition entries are 16 bytes each from byte 446: slot 0 starts at 446 and slot 3 at 494.
    // Type is at +4, first sector at +8 and count at +12.
    const std::size_t at = 446 + 16 * static_cast<std::size_t>(slot);
    disk.put8(tableLba, at + 4, type);
    disk.put32(tableLba, at + 8, first);
    disk.put32(tableLba, at + 12, count);
    WriteBootSignature(disk, tableLba);
}

void WriteFatBootSector(SparseDisk& disk, std::uint64_t lba, const FatBootFields& s) {
    disk.putBytes(lba, 0, std::array<std::uint8_t, 3>{0xEB, 0x58, 0x90});
    disk.putText(lba, 3, "mkfs.fat");
    // Bytes per sector is always written as 512, whatever the fields say.
    disk.put16(lba, 11, 512);
    disk.put8(lba, 13, s.sectorsPerCluster);
    disk.put16(lba, 14, s.reserved);
    disk.put8(lba, 16, s.fatCount);
    disk.put16(lba, 17, s.rootEntries);
    disk.put16(lba, 19, s.totalSectors16);
    disk.put8(lba, 21, s.media);
    disk.put32(lba, 32, s.totalSectors32);
    if (s.fat32) {
        disk.put32(lba, 36, s.sectorsPerFat);
        disk.put32(lba, 44, s.rootCluster);
        disk.putText(lba, 82, "FAT32   ");
    } else {
        // FAT16 keeps the count of sectors per FAT in 16 bits at offset 22, so a larger value
        // loses its high bits.
        disk.put16(lba, 22, static_cast<std::uint16_t>(s.sectorsPerFat));
        disk.putText(lba, 54, "FAT16   ");
    }
    WriteBootSignature(disk, lba);
}

void WriteFatVolume(SparseDisk& disk, std::uint64_t start, const FatBootFields& fields) {
    WriteFatBootSector(disk, start, fields);
    if (fields.fat32) {
        // The FAT32 backup boot sector is written 6 sectors after the main one.
        WriteFatBootSector(disk, start + 6, fields);
    }
    for (std::uint32_t i = 0; i < fields.fatCount; ++i) {
        // Each FAT follows the reserved sectors and the FATs before it. With the defaults
        // (reserved 32, 1000 sectors per FAT, 2 FATs), they start at start + 32 and start + 1032.
        const std::uint64_t fat = start + fields.reserved + std::uint64_t{i} * fields.sectorsPerFat;
        disk.putBytes(fat, 0, std::array<std::uint8_t, 3>{fields.media, 0xFF, 0xFF});
    }
}

void WriteNtfsBootSector(SparseDisk& disk, std::uint64_t lba, const NtfsBootFields& s) {
    disk.putBytes(lba, 0, std::array<std::uint8_t, 3>{0xEB, 0x52, 0x90});
    disk.putText(lba, 3, "NTFS    ");
    disk.put16(lba, 11, 512);
    disk.put8(lba, 13, s.sectorsPerCluster);
    disk.put64(lba, 40, s.totalSectors);
    disk.put64(lba, 48, s.mftCluster);
    disk.put64(lba, 56, s.mftMirrCluster);
    disk.put32(lba, 64, s.clustersPerMftRecord);
    disk.put32(lba, 68, s.clustersPerIndexRecord);
    WriteBootSignature(disk, lba);
}

void WriteNtfsVolume(SparseDisk& disk, std::uint64_t start, const NtfsBootFields& fields) {
    WriteNtfsBootSector(disk, start, fields);
    // The backup boot sector goes totalSectors past the start: with the default 1000000 it lands
    // at start + 1000000.
    WriteNtfsBootSector(disk, start + fields.totalSectors, fields);
    // Clusters become sectors by multiplying by sectorsPerCluster: with the defaults the $MFT
    // record is at start + 32 and the mirror at start + 16.
    disk.putText(start + fields.mftCluster * fields.sectorsPerCluster, 0, "FILE0");
    disk.putText(start + fields.mftMirrCluster * fields.sectorsPerCluster, 0, "FILE0");
}

void WriteGpt(SparseDisk& disk, const std::vector<GptPart>& parts, std::uint32_t unit,
              std::uint32_t entryCount) {
    // Units are counted in 512-byte sectors of the SparseDisk. For unit 4096, scale is 8, so on an
    // 80000-sector disk units is 10000, the protective entry covers 9999 units, the header is at
    // sector 8 and the entries start at sector 16.
    const std::uint64_t scale = unit / 512;
    const std::uint64_t units = disk.sectorCount() / scale;
    const auto protectiveCount =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(units - 1, 0xFFFFFFFF));
    WriteMbrEntry(disk, 0, 0, 0xEE, 1, protectiveCount);
    const std::uint64_t header = 1 * scale;
    disk.putText(header, 0, "EFI PART");
    // The header records the entry array at unit 2, followed by the entry count and the entry size
    // of 128 bytes.
    disk.put64(header, 72, 2);
    disk.put32(header, 80, entryCount);
    disk.put32(header, 84, 128);
    const std::uint64_t array = 2 * scale;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // Four 128-byte entries fit in each 512-byte sector, so entry 5 goes to the second array
        // sector at byte 128. Its first and last LBA are written as given, in units.
        const std::uint64_t lba = array + k / 4;
        const std::size_t at = 128 * (k % 4);
        disk.putBytes(lba, at, parts[k].type);
        disk.put64(lba, at + 32, parts[k].firstLba);
        disk.put64(lba, at + 40, parts[k].lastLba);
    }
}

}  // namespace testing_support
