#include "platform/whole_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/read_only_file.h"

namespace engine::platform {

bool ReadWholeFile(const std::string& path, std::vector<std::byte>& bytes, std::string& why) {
    bytes.clear();
    int errnum = 0;
    ReadOnlyFile file = ReadOnlyFile::open(path, errnum);
    if (!file.isOpen()) {
        why = "cannot open " + path + ": " + ErrorText(errnum);
        return false;
    }
    const std::int64_t size = file.size(errnum);
    if (size < 0) {
        why = "cannot tell the size of " + path + ": " + ErrorText(errnum);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    const ReadOutcome read = file.readAt(0, bytes);
    if (read.errnum != 0) {
        why = "cannot read " + path + " at byte " + std::to_string(read.bytesRead) + ": " +
              ErrorText(read.errnum);
        return false;
    }
    // A file that shrank while it was read is cut where it ended; the log reader then finds
    // it incomplete and says so.
    bytes.resize(read.bytesRead);
    return true;
}

bool ReplaceFileContents(const std::string& path, std::span<const std::byte> bytes,
                         std::string& why) {
    // Beside the target, so the rename stays on one file system and cannot fall back to a copy.
    // Created exclusively (never through a link planted at the name), with the usual
    // permissions of a new document.
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        why = "cannot create a temporary file beside " + path + ": " + ErrorText(errno);
        return false;
    }
    const auto fail = [&](const std::string& step, int errnum) {
        why = "cannot " + step + " " + temp + ": " + ErrorText(errnum);
        ::unlink(temp.c_str());
        return false;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int errnum = errno;
            ::close(fd);
            return fail("write " + std::to_string(bytes.size()) + " bytes to", errnum);
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0) {
        const int errnum = errno;
        ::close(fd);
        return fail("flush", errnum);
    }
    if (::close(fd) != 0) {
        return fail("close", errno);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int errnum = errno;
        ::unlink(temp.c_str());
        why = "cannot rename " + temp + " to " + path + ": " + ErrorText(errnum);
        return false;
    }
    return true;
}

}  // namespace engine::platform
