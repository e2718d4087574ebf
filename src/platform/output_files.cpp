#include "platform/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace engine::platform {

NewFile::~NewFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

NewFile::NewFile(NewFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NewFile NewFile::create(const std::string& path, int& errnum) {
    errnum = 0;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errnum = errno;
        return {};
    }
    return NewFile(fd);
}

bool NewFile::write(std::span<const std::byte> bytes, int& errnum) {
    errnum = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            errnum = errno;
            return false;
        }
        if (put == 0) {
            errnum = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool NewFile::truncate(std::uint64_t size, int& errnum) {
    errnum = 0;
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        errnum = errno;
        return false;
    }
    return true;
}

bool NewFile::close(int& errnum) {
    errnum = 0;
    const int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        errnum = errno;
        return false;
    }
    return true;
}

bool MakeDirectories(const std::string& path, int& errnum) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    errnum = ec ? ec.value() : 0;
    return !ec;
}

bool MakeFolder(const std::string& path, int& errnum) {
    errnum = 0;
    if (::mkdir(path.c_str(), 0755) == 0) {
        return true;
    }
    errnum = errno;
    struct stat st {};
    if (errnum == EEXIST) {
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            errnum = 0;
            return true;
        }
        errnum = ENOTDIR;
    }
    return false;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path, int& errnum) {
    errnum = ::unlink(path.c_str()) == 0 ? 0 : errno;
    return errnum == 0;
}

bool ReplaceFile(const std::string& from, const std::string& to, int& errnum) {
    errnum = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    return errnum == 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

bool CanCreateFilesIn(const std::string& folder, int& errnum) {
    errnum = 0;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        errnum = errno;
        return false;
    }
    // The file system makes no unnamed files: a named one, which nothing else can have taken.
    const std::string probe = folder + "/.velantrix-probe-" + std::to_string(::getpid());
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        errnum = errno == EEXIST ? 0 : errno;
        return errno == EEXIST;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

namespace {

// The whole disk that holds the block device major:minor, from sysfs: a partition's folder
// lies inside its disk's folder.
dev_t WholeDiskOf(dev_t device) {
    const std::string base =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code ec;
    if (!std::filesystem::exists(base + "/partition", ec)) {
        return device;
    }
    std::ifstream in(base + "/../dev");
    unsigned maj = 0;
    unsigned min = 0;
    char colon = 0;
    if (in >> maj >> colon >> min && colon == ':') {
        return makedev(maj, min);
    }
    return device;
}

// `device` and every device it is built on (the "slaves" of a device-mapper or RAID volume,
// and theirs), each once. Bounded: sysfs cannot nest volumes deeper than a few levels.
std::vector<dev_t> DevicesBelow(dev_t device) {
    std::vector<dev_t> found{device};
    for (std::size_t i = 0; i < found.size() && found.size() < 256; ++i) {
        const std::string slaves = "/sys/dev/block/" + std::to_string(major(found[i])) + ":" +
                                   std::to_string(minor(found[i])) + "/slaves";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(slaves, ec)) {
            std::ifstream in(entry.path() / "dev");
            unsigned maj = 0;
            unsigned min = 0;
            char colon = 0;
            if (in >> maj >> colon >> min && colon == ':') {
                const dev_t below = makedev(maj, min);
                if (std::find(found.begin(), found.end(), below) == found.end()) {
                    found.push_back(below);
                }
            }
        }
    }
    return found;
}

}  // namespace

bool DestinationOnSourceDevice(const std::string& destination, const std::string& source,
                               std::string& why) {
    why.clear();
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0 || !S_ISBLK(src.st_mode)) {
        return false;
    }
    // The destination may not exist yet: the file system that will hold it is that of the
    // nearest folder above it that does.
    std::filesystem::path probe = std::filesystem::absolute(destination);
    struct stat dst {};
    while (::stat(probe.c_str(), &dst) != 0) {
        if (!probe.has_parent_path() || probe.parent_path() == probe) {
            return false;
        }
        probe = probe.parent_path();
    }
    const dev_t sourceDisk = WholeDiskOf(src.st_rdev);
    bool same = false;
    for (const dev_t device : DevicesBelow(dst.st_dev)) {
        same = same || device == src.st_rdev || WholeDiskOf(device) == src.st_rdev ||
               device == sourceDisk;
    }
    if (same) {
        why = destination + " lies on " + source +
              ", the device being searched: writing there could overwrite the data to be "
              "recovered. Choose a folder on another drive.";
    }
    return same;
}

}  // namespace engine::platform
