/*
 * Scratch-folder and file helpers for tests: TempDir makes a uniquely named folder under the
 * system temporary folder and removes it with its contents on destruction, and the two file
 * functions create or patch files through POSIX calls, throwing std::system_error with the failing
 * call's errno.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must live in a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velantrix-test-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps remove_all from throwing inside a destructor; a failed removal
    // is simply ignored.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void MakeSparseFile(const std::filesystem::path& file, std::uint64_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // errno is saved before close, which may change it.
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::system_error(err, std::generic_category(), "sparse file " + file.string());
    }
    ::close(fd);
}

void WriteAt(const std::filesystem::path& file, std::uint64_t offset,
             std::span<const std::byte> bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok =
        fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(bytes.size());
    const int err = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ok) {
        throw std::system_error(err, std::generic_category(), "write to " + file.string());
    }
}

}  // namespace testing_support
