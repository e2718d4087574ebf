#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/read_only_file.h"

namespace engine::disk {

inline constexpr std::uint32_t kSectorSize = 512;

// Why a read failed, and where.
struct ReadError {
    int errnum = 0;            // errno, 0 for failures that are not system errors
    std::uint64_t sector = 0;  // the sector at which the read failed
    std::string message;       // names the source and the sector
};

// A source of 512-byte sectors: a disk, a disk image or bytes in memory.
class SectorReader {
public:
    virtual ~SectorReader() = default;

    // Fills `buffer` (a whole number of sectors) from sector `lba` on. Bytes past the end of the
    // source come back as zeros and the read still succeeds, as long as it starts inside the
    // source. On failure the buffer is zeroed, `error` (when given) says where, and the result
    // is false: an unreadable sector never passes for a sector of zeros.
    virtual bool read(std::uint64_t lba, std::span<std::byte> buffer,
                      ReadError* error = nullptr) = 0;

    virtual std::uint64_t sectorCount() const = 0;
    virtual const std::string& path() const = 0;
};

// A device or image file opened once, read-only, for many reads. The bulk scans read large
// batches through one of these; `sequential` tells the kernel to read ahead.
class DeviceReader final : public SectorReader {
public:
    static std::unique_ptr<DeviceReader> open(const std::string& path, ReadError* error = nullptr,
                                              bool sequential = false);

    bool read(std::uint64_t lba, std::span<std::byte> buffer, ReadError* error = nullptr) override;
    std::uint64_t sectorCount() const override { return m_sizeBytes / kSectorSize; }
    const std::string& path() const override { return m_path; }
    std::uint64_t sizeBytes() const { return m_sizeBytes; }
    platform::ReadOnlyFile& file() { return m_file; }

private:
    DeviceReader(std::string path, platform::ReadOnlyFile file, std::uint64_t sizeBytes)
        : m_path(std::move(path)), m_file(std::move(file)), m_sizeBytes(sizeBytes) {}

    std::string m_path;
    platform::ReadOnlyFile m_file;
    std::uint64_t m_sizeBytes;
};

// Sectors held in memory: for tests, fuzzing and data already read.
class MemoryReader final : public SectorReader {
public:
    explicit MemoryReader(std::vector<std::byte> bytes, std::string path = "memory")
        : m_bytes(std::move(bytes)), m_path(std::move(path)) {}

    bool read(std::uint64_t lba, std::span<std::byte> buffer, ReadError* error = nullptr) override;
    std::uint64_t sectorCount() const override { return m_bytes.size() / kSectorSize; }
    const std::string& path() const override { return m_path; }

private:
    std::vector<std::byte> m_bytes;
    std::string m_path;
};

// Reads `count` sectors from sector `firstSector` of the device at `path` into `buffer`,
// opening and closing the device for this one read. Nonzero on success, 0 on failure.
// `buffer` must hold count * 512 bytes, and count * 512 must fit in 32 bits.
// A failed read (a failed open included) leaves the first count * 512 bytes zeroed.
int ReadSectors(const std::string& path, std::uint64_t firstSector, std::uint32_t count,
                std::span<std::byte> buffer, ReadError* error = nullptr);

// Positions an open source at a 64-bit byte offset (`origin` as for lseek). The new position,
// or -1 when the system reports an error.
std::int64_t SeekDevice(platform::ReadOnlyFile& file, std::int64_t offset, int origin);

// The text of a failed open, with a hint for the common case of raw devices without rights.
std::string OpenErrorText(const std::string& path, int errnum);

// Opens the device or image at a path for reading; null with `error` set when it cannot.
using OpenDeviceFn = std::function<std::unique_ptr<SectorReader>(const std::string&, ReadError*)>;

}  // namespace engine::disk
