#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disk/sector_reader.h"

namespace testing_support {

// A disk of any size held in memory: only the sectors written exist, the rest read as zeros.
// Sectors marked with failAt() fail to read, as a bad sector would.
class SparseDisk final : public engine::disk::SectorReader {
public:
    explicit SparseDisk(std::uint64_t sectors, std::string path = "sparse")
        : m_sectors(sectors), m_path(std::move(path)) {}

    bool read(std::uint64_t lba, std::span<std::byte> buffer,
              engine::disk::ReadError* error = nullptr) override;
    std::uint64_t sectorCount() const override { return m_sectors; }
    const std::string& path() const override { return m_path; }

    std::span<std::byte> sector(std::uint64_t lba);
    void put8(std::uint64_t lba, std::size_t offset, std::uint8_t value);
    void put16(std::uint64_t lba, std::size_t offset, std::uint16_t value);
    void put32(std::uint64_t lba, std::size_t offset, std::uint32_t value);
    void put64(std::uint64_t lba, std::size_t offset, std::uint64_t value);
    void putText(std::uint64_t lba, std::size_t offset, std::string_view text);
    void putBytes(std::uint64_t lba, std::size_t offset, std::span<const std::uint8_t> bytes);
    void failAt(std::uint64_t lba) { m_bad.insert(lba); }

private:
    std::uint64_t m_sectors;
    std::string m_path;
    std::map<std::uint64_t, std::array<std::byte, 512>> m_data;
    std::set<std::uint64_t> m_bad;
};

// Byte builders of the records the partition code reads; each writes only its own fields.
// A reader of a disk that someone else keeps: what a disk opener hands out for a SparseDisk that
// the test goes on writing.
std::unique_ptr<engine::disk::SectorReader> BorrowedReader(SparseDisk& disk);

void WriteBootSignature(SparseDisk& disk, std::uint64_t lba);
void WriteMbrEntry(SparseDisk& disk, std::uint64_t tableLba, int slot, std::uint8_t type,
                   std::uint32_t first, std::uint32_t count);

struct FatBootFields {
    bool fat32 = true;
    std::uint8_t sectorsPerCluster = 8;
    std::uint16_t reserved = 32;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 0;
    std::uint8_t media = 0xF8;
    std::uint32_t sectorsPerFat = 1000;
    std::uint16_t totalSectors16 = 0;
    std::uint32_t totalSectors32 = 1000000;
    std::uint32_t rootCluster = 2;
};
// A FAT boot sector with its type text and signature (and its backup on FAT32), and each FAT
// beginning with the media byte and 0xFF 0xFF, as a formatter leaves them.
void WriteFatVolume(SparseDisk& disk, std::uint64_t start, const FatBootFields& fields);
void WriteFatBootSector(SparseDisk& disk, std::uint64_t lba, const FatBootFields& fields);

struct NtfsBootFields {
    std::uint8_t sectorsPerCluster = 8;
    std::uint64_t totalSectors = 1000000;
    std::uint64_t mftCluster = 4;
    std::uint64_t mftMirrCluster = 2;
    std::uint32_t clustersPerMftRecord = 0xF6;
    std::uint32_t clustersPerIndexRecord = 1;
};
// An NTFS boot sector at `start`, its backup at start + totalSectors, and "FILE" at the first
// sector of the $MFT and $MFTMirr clusters.
void WriteNtfsVolume(SparseDisk& disk, std::uint64_t start, const NtfsBootFields& fields);
void WriteNtfsBootSector(SparseDisk& disk, std::uint64_t lba, const NtfsBootFields& fields);

// GUID partition types as stored on disk.
using Guid = std::array<std::uint8_t, 16>;
inline constexpr Guid kBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
inline constexpr Guid kMicrosoftReservedType = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                                0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
inline constexpr Guid kEmptyType = {};

struct GptPart {
    Guid type;
    std::uint64_t firstLba;
    std::uint64_t lastLba;
};
// A protective MBR, a GPT header at LBA 1 and its entries from LBA 2, counted in units of
// `unit` bytes (512, or 4096 for a device with 4096-byte sectors).
void WriteGpt(SparseDisk& disk, const std::vector<GptPart>& parts, std::uint32_t unit = 512,
              std::uint32_t entryCount = 128);

}  // namespace testing_support
