#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/read_fully.h"

namespace engine::platform {

// A device file or image file opened for reading only. Sources are never opened any other way:
// the program must not write to the medium it recovers from.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens `path` read-only. On failure the result is not open and `errnum` holds errno.
    static ReadOnlyFile open(const std::string& path, int& errnum);

    bool isOpen() const { return m_fd >= 0; }

    // Size in bytes: the block device's size or the regular file's length; -1 with errno set
    // in `errnum` when it cannot be told.
    std::int64_t size(int& errnum) const;

    // Fills `buffer` from byte `offset`, repeating short reads; see ReadFully.
    ReadOutcome readAt(std::uint64_t offset, std::span<std::byte> buffer) const;

    // lseek with a 64-bit offset; the new position, or -1 with errno in `errnum`.
    std::int64_t seek(std::int64_t offset, int origin, int& errnum) const;

    // Tells the kernel that the file is read front to back, so it reads ahead generously.
    void adviseSequential() const;

    // Heads and sectors per track as the driver reports them (HDIO_GETGEO); false when the
    // device does not answer (image files, most modern drivers).
    bool legacyGeometry(std::uint32_t& heads, std::uint32_t& sectorsPerTrack) const;

private:
    explicit ReadOnlyFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Text of an errno value.
std::string ErrorText(int errnum);

}  // namespace engine::platform
