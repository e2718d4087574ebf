/*
 * Reads whole 512-byte sectors from a device or image file, or from bytes in memory, behind one
 * interface. Every read first goes through the same request check. Every failure zeroes the buffer
 * it was given and, when the caller passed a ReadError, fills it with the errno, the sector and a
 * message. ReadSectors is a one-shot wrapper that opens a reader for a single read.
 */
#include "disk/sector_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace engine::disk {
namespace {

// A null `error` is allowed; the failure is then reported only by the return value.
void Fail(ReadError* error, int errnum, std::uint64_t sector, std::string message) {
    if (error != nullptr) {
        *error = ReadError{errnum, sector, std::move(message)};
    }
}

// Checks shared by every reader; false (buffer zeroed, error set) when the request is unsound.
bool CheckRequest(const std::string& path, std::uint64_t sectorCount, std::uint64_t lba,
                  std::span<std::byte> buffer, ReadError* error) {
    if (buffer.size() % kSectorSize != 0) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        Fail(error, EINVAL, lba,
             "Read of " + std::to_string(buffer.size()) + " bytes from " + path +
                 " is not a whole number of sectors");
        return false;
    }
    // An empty buffer passes at any sector; a read past the end carries errno 0, since no system
    // call failed.
    if (lba >= sectorCount && !buffer.empty()) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        Fail(error, 0, lba,
             "Sector " + std::to_string(lba) + " lies past the end of " + path + " (" +
                 std::to_string(sectorCount) + " sectors)");
        return false;
    }
    return true;
}

}  // namespace

std::string OpenErrorText(const std::string& path, int errnum) {
    std::string text = "Cannot open " + path + " for reading: " + platform::ErrorText(errnum);
    // Only permission errors get the hint about root or the disk group.
    if (errnum == EACCES || errnum == EPERM) {
        text += ". Reading raw devices needs root or membership of the \"disk\" group.";
    }
    return text;
}

std::unique_ptr<DeviceReader> DeviceReader::open(const std::string& path, ReadError* error,
                                                 bool sequential) {
    int errnum = 0;
    platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path, errnum);
    if (!file.isOpen()) {
        Fail(error, errnum, 0, OpenErrorText(path, errnum));
        return nullptr;
    }
    const std::int64_t size = file.size(errnum);
    // A negative size is taken as failure, with errnum giving the cause.
    if (size < 0) {
        Fail(error, errnum, 0,
             "Cannot tell the size of " + path + ": " + platform::ErrorText(errnum));
        return nullptr;
    }
    if (sequential) {
        file.adviseSequential();
    }
    return std::unique_ptr<DeviceReader>(
        new DeviceReader(path, std::move(file), static_cast<std::uint64_t>(size)));
}

bool DeviceReader::read(std::uint64_t lba, std::span<std::byte> buffer, ReadError* error) {
    if (!CheckRequest(m_path, sectorCount(), lba, buffer, error)) {
        return false;
    }
    const std::uint64_t offset = lba * kSectorSize;
    const platform::ReadOutcome got = m_file.readAt(offset, buffer);
    if (got.errnum != 0) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        // The bytes read before the error locate the bad sector: reading from lba 100, an error
        // after 1536 bytes names sector 103.
        const std::uint64_t badSector = lba + got.bytesRead / kSectorSize;
        Fail(error, got.errnum, badSector,
             "Read error at sector " + std::to_string(badSector) + " of " + m_path + ": " +
                 platform::ErrorText(got.errnum));
        return false;
    }
    // The source may end inside the buffer: what lies beyond it reads as zeros.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got.bytesRead), buffer.end(),
              std::byte{0});
    return true;
}

bool MemoryReader::read(std::uint64_t lba, std::span<std::byte> buffer, ReadError* error) {
    if (!CheckRequest(m_path, sectorCount(), lba, buffer, error)) {
        return false;
    }
    const std::uint64_t offset = lba * kSectorSize;
    // Copies what is left of the bytes from `offset` on, and zero-fills the rest of the buffer.
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_bytes.size() - offset));
    std::memcpy(buffer.data(), m_bytes.data() + offset, available);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(available), buffer.end(), std::byte{0});
    return true;
}

int ReadSectors(const std::string& path, std::uint64_t firstSector, std::uint32_t count,
                std::span<std::byte> buffer, ReadError* error) {
    const std::uint64_t bytes = std::uint64_t{count} * kSectorSize;
    // Example: a count of 8388608 gives 2^32 bytes, one more than the limit, and is refused.
    if (bytes > std::numeric_limits<std::uint32_t>::max() || buffer.size() < bytes) {
        std::fill(buffer.begin(), buffer.end(), std::byte{0});
        Fail(error, EINVAL, firstSector,
             "Read of " + std::to_string(count) + " sectors from " + path +
                 " does not fit its buffer");
        return 0;
    }
    const auto target = buffer.first(static_cast<std::size_t>(bytes));
    // A new reader is opened for every call and dropped on return.
    auto reader = DeviceReader::open(path, error);
    if (!reader) {
        std::fill(target.begin(), target.end(), std::byte{0});
        return 0;
    }
    // 1 for a full read and 0 for any failure; on failure the reader has zeroed the target.
    return reader->read(firstSector, target, error) ? 1 : 0;
}

std::int64_t SeekDevice(platform::ReadOnlyFile& file, std::int64_t offset, int origin) {
    int errnum = 0;
    // The errno of a failed seek is not passed on; the caller sees only the returned offset.
    return file.seek(offset, origin, errnum);
}

}  // namespace engine::disk
