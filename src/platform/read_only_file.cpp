/*
 * Owns one descriptor opened read-only and passes it on only by moving, closing it when the owner
 * is destroyed. `open` refuses folders. `size` asks a block device for its length by ioctl,
 * because `st_size` does not give a device's length. `readAt` hands a `pread` lambda to
 * `ReadFully`, so short reads are repeated. Positioned reads leave the file offset that `seek`
 * moves untouched. `ErrorText` turns errno values into message text.
 */
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace engine::platform {

ReadOnlyFile::~ReadOnlyFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

// The self-move check matters: without it the object would close its own descriptor and then keep
// that closed number.
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ReadOnlyFile ReadOnlyFile::open(const std::string& path, int& errnum) {
    errnum = 0;
    int fd;
    // Opening a device can be interrupted by a signal, so EINTR is retried instead of reported.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errnum = errno;
        return {};
    }
    struct stat st {};
    // A folder opens read-only without error, so it is refused here. When `fstat` itself fails,
    // the descriptor is kept and returned as open.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errnum = EISDIR;
        return {};
    }
    return ReadOnlyFile(fd);
}

std::int64_t ReadOnlyFile::size(int& errnum) const {
    errnum = 0;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        errnum = errno;
        return -1;
    }
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        // BLKGETSIZE64 writes the length in bytes as a 64-bit value, whatever the sector size.
        if (::ioctl(m_fd, BLKGETSIZE64, &bytes) != 0) {
            errnum = errno;
            return -1;
        }
        return static_cast<std::int64_t>(bytes);
    }
    return st.st_size;
}

ReadOutcome ReadOnlyFile::readAt(std::uint64_t offset, std::span<std::byte> buffer) const {
    const int fd = m_fd;
    return ReadFully(
        [fd](void* data, std::size_t count, std::uint64_t at) {
            // The lambda captures a copy of the descriptor. `pread` reads at `at` without moving
            // the offset that `seek` uses.
            return static_cast<long>(::pread(fd, data, count, static_cast<off_t>(at)));
        },
        offset, buffer);
}

std::int64_t ReadOnlyFile::seek(std::int64_t offset, int origin, int& errnum) const {
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), origin);
    errnum = pos < 0 ? errno : 0;
    return pos;
}

void ReadOnlyFile::adviseSequential() const {
    // Advice only: a failure changes nothing but speed.
    (void)::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool ReadOnlyFile::legacyGeometry(std::uint32_t& heads, std::uint32_t& sectorsPerTrack) const {
    hd_geometry geo{};
    // A reply with zero heads or zero sectors is treated as no answer, the same as a failed ioctl.
    if (::ioctl(m_fd, HDIO_GETGEO, &geo) != 0 || geo.heads == 0 || geo.sectors == 0) {
        return false;
    }
    heads = geo.heads;
    sectorsPerTrack = geo.sectors;
    return true;
}

std::string ErrorText(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    return ::strerror_r(errnum, buf, sizeof buf);
}

}  // namespace engine::platform
