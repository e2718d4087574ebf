/*
 * Writes output under one destination folder without following symbolic links below it, and checks
 * whether a destination shares storage with the device or image being searched. OutputTree holds a
 * descriptor of the destination root plus one cached descriptor of the folder used last. Each path
 * operation splits a relative path into parent and leaf, resolves the parent through folder() with
 * openat one component at a time, then acts on the leaf relative to that descriptor; NewFile owns
 * what createFile opens. DestinationOnSourceDevice runs a StorageWalk from the destination's file
 * system through mounts, overlays, loop backing files, btrfs members and device-mapper or RAID
 * slaves down to whole disks, then compares them with the source.
 */
#include "platform/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/read_only_file.h"

namespace engine::platform {

NewFile::~NewFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The moved-from object is left with -1, so its destructor and close() do nothing.
NewFile::NewFile(NewFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held now is closed before the other's is taken; self-assignment is
        // skipped since it would close the descriptor being kept.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool NewFile::write(std::span<const std::byte> bytes, int& errnum) {
    errnum = 0;
    std::size_t done = 0;
    // write may put fewer bytes than asked, so the loop continues from `done`; EINTR retries, and
    // a write of zero bytes is reported as ENOSPC so the loop cannot spin.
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
    // ftruncate both shortens and lengthens; a lengthened file reads zeros in the added part.
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        errnum = errno;
        return false;
    }
    return true;
}

namespace {

timespec Timespec(const std::optional<FileTime>& time) {
    timespec out{};
    // An absent time becomes UTIME_OMIT, so futimens leaves that stamp untouched:
    // setTimes(nullopt, t) changes only the modification time.
    if (!time) {
        out.tv_nsec = UTIME_OMIT;
        return out;
    }
    out.tv_sec = static_cast<time_t>(time->seconds);
    out.tv_nsec = static_cast<long>(time->nanoseconds);
    return out;
}

}  // namespace

bool NewFile::setTimes(const std::optional<FileTime>& accessed,
                       const std::optional<FileTime>& modified, int& errnum) {
    errnum = 0;
    // futimens takes the access time first, then the modification time.
    const timespec times[2] = {Timespec(accessed), Timespec(modified)};
    if (::futimens(m_fd, times) != 0) {
        errnum = errno;
        return false;
    }
    return true;
}

bool NewFile::close(int& errnum) {
    errnum = 0;
    // m_fd is set to -1 before close is called, so neither a second close() nor the destructor
    // closes the number again; an EINTR from close is not reported as failure.
    const int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        errnum = errno;
        return false;
    }
    return true;
}

namespace {

int OpenFolderAt(int fd, const std::string& name) {
    int opened;
    do {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP or ENOTDIR instead of being followed;
        // folder() tells the two apart through notAFolder.
        opened = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    return opened;
}

bool ValidName(std::string_view name) {
    // Empty, "." and ".." components are refused, so no component can step to the parent folder or
    // stay in place.
    return !name.empty() && name != "." && name != "..";
}

// Splits "a/b/c" into "a/b" and "c" ("" and "c" for "c"); false when a name is not valid.
bool Split(std::string_view relative, std::string_view& parent, std::string_view& name) {
    const std::size_t slash = relative.rfind('/');
    parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    // slash 0 means a leading '/', an absolute path, which is refused. "a//c" gives parent "a/",
    // whose empty last component folder() then rejects with EINVAL.
    return ValidName(name) && slash != 0;
}

}  // namespace

std::unique_ptr<OutputTree> OutputTree::open(const std::string& folder, int& errnum) {
    errnum = 0;
    int fd;
    do {
        // The destination itself may be reached through a symbolic link; O_NOFOLLOW applies only
        // to the components below it.
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errnum = errno;
        return nullptr;
    }
    return std::unique_ptr<OutputTree>(new OutputTree(fd, folder));
}

OutputTree::~OutputTree() {
    if (m_cachedFd >= 0) {
        ::close(m_cachedFd);
    }
    ::close(m_root);
}

// fstatat without following tells a link from a plain non-folder. For a link the full path goes
// into m_linkAt for errorText and ELOOP is returned, else ENOTDIR; with destination "/out" and
// "a/b" a link, m_linkAt becomes "/out/a/b".
int OutputTree::notAFolder(int fd, std::string_view relative, std::string_view name) {
    struct stat st {};
    if (::fstatat(fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        m_linkAt = m_path + "/" + std::string(relative);
        return ELOOP;
    }
    return ENOTDIR;
}

bool OutputTree::setFolderTimes(std::string_view relative, const std::optional<FileTime>& accessed,
                                const std::optional<FileTime>& modified, int& errnum) {
    // folder() has already set errnum when it fails.
    const int fd = folder(relative, errnum);
    if (fd < 0) {
        return false;
    }
    const timespec times[2] = {Timespec(accessed), Timespec(modified)};
    if (::futimens(fd, times) != 0) {
        errnum = errno;
        return false;
    }
    errnum = 0;
    return true;
}

// The descriptor returned belongs to the tree: m_root for "", else the cached one, which a later
// call resolving another path closes. Callers must not close it or keep it across calls; a failed
// walk leaves the cache as it was.
int OutputTree::folder(std::string_view relative, int& errnum) {
    errnum = 0;
    if (relative.empty()) {
        return m_root;
    }
    if (m_cachedFd >= 0 && relative == m_cachedPath) {
        return m_cachedFd;
    }
    // Walk from the folder used last when `relative` lies below it (nested folders being
    // made), else from the destination.
    int at = m_root;
    std::size_t from = 0;
    // With "a/b" cached, "a/b/c" starts at the cached descriptor with from = 4 and opens only "c";
    // "a/bc" fails the '/' test and walks from the root.
    if (m_cachedFd >= 0 && relative.size() > m_cachedPath.size() &&
        relative.starts_with(m_cachedPath) && relative[m_cachedPath.size()] == '/') {
        at = m_cachedFd;
        from = m_cachedPath.size() + 1;
    }
    const int start = at;
    // <= lets the last component, after the final slash, be opened too; a trailing '/' yields an
    // empty name and EINVAL.
    while (from <= relative.size()) {
        const std::size_t slash = std::min(relative.find('/', from), relative.size());
        const std::string_view name = relative.substr(from, slash - from);
        int opened = -1;
        if (!ValidName(name)) {
            errnum = EINVAL;
        } else if ((opened = OpenFolderAt(at, std::string(name))) < 0) {
            // notAFolder gets the path up to this component, so the message names the exact link.
            errnum = errno == ENOTDIR || errno == ELOOP
                         ? notAFolder(at, relative.substr(0, slash), name)
                         : errno;
        }
        // Descriptors opened during the walk are closed once the next one is open or has failed;
        // `start` is the root or the cache, which the tree owns, and stays open.
        if (at != start) {
            ::close(at);
        }
        if (opened < 0) {
            return -1;
        }
        at = opened;
        from = slash + 1;
    }
    // The old cached descriptor is closed here, so any descriptor folder() returned earlier is no
    // longer valid.
    if (m_cachedFd >= 0) {
        ::close(m_cachedFd);
    }
    m_cachedFd = at;
    m_cachedPath = std::string(relative);
    return at;
}

// Creates one folder with mode 0755 before the umask. An existing folder is success with `created`
// false; an existing file or link at the leaf gives ENOTDIR or ELOOP.
bool OutputTree::makeFolder(std::string_view relative, bool& created, int& errnum) {
    created = false;
    std::string_view parent;
    std::string_view name;
    if (!Split(relative, parent, name)) {
        errnum = EINVAL;
        return false;
    }
    const int fd = folder(parent, errnum);
    if (fd < 0) {
        return false;
    }
    const std::string leaf(name);
    if (::mkdirat(fd, leaf.c_str(), 0755) == 0) {
        created = true;
        return true;
    }
    errnum = errno;
    struct stat st {};
    if (errnum == EEXIST) {
        if (::fstatat(fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errnum = 0;
            return true;
        }
        errnum = notAFolder(fd, relative, name);
    }
    return false;
}

bool OutputTree::makeFolders(std::string_view relative, int& errnum) {
    errnum = 0;
    // Makes each prefix in turn: for "a/b/c" it calls makeFolder on "a", "a/b" and "a/b/c". Each
    // call resolves its parent from the folder the previous step cached, so each step opens one
    // new folder.
    for (std::size_t slash = 0; slash != std::string_view::npos;) {
        slash = relative.find('/', slash + 1);
        bool created = false;
        if (!makeFolder(relative.substr(0, slash), created, errnum)) {
            return false;
        }
    }
    return true;
}

NewFile OutputTree::createFile(std::string_view relative, int& errnum) {
    std::string_view parent;
    std::string_view name;
    if (!Split(relative, parent, name)) {
        errnum = EINVAL;
        return {};
    }
    const int at = folder(parent, errnum);
    if (at < 0) {
        return {};
    }
    const std::string leaf(name);
    int fd;
    do {
        // O_CREAT with O_EXCL refuses any existing entry, a link included, so nothing existing is
        // ever overwritten; errnum is EEXIST then.
        fd = ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        errnum = errno;
        return {};
    }
    return NewFile(fd);
}

bool OutputTree::exists(std::string_view relative) {
    std::string_view parent;
    std::string_view name;
    int errnum = 0;
    if (!Split(relative, parent, name)) {
        return false;
    }
    const int at = folder(parent, errnum);
    if (at < 0) {
        return false;
    }
    struct stat st {};
    // Any error other than ENOENT counts as existing, so an entry that cannot be inspected is
    // treated as taken; an unreachable parent counts as absent.
    return ::fstatat(at, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

bool OutputTree::removeFile(std::string_view relative, int& errnum) {
    std::string_view parent;
    std::string_view name;
    if (!Split(relative, parent, name)) {
        errnum = EINVAL;
        return false;
    }
    const int at = folder(parent, errnum);
    if (at < 0) {
        return false;
    }
    // unlinkat with flags 0 removes only non-folders; a folder gives EISDIR.
    errnum = ::unlinkat(at, std::string(name).c_str(), 0) == 0 ? 0 : errno;
    return errnum == 0;
}

bool OutputTree::replaceFile(std::string_view from, std::string_view to, int& errnum) {
    std::string_view fromParent;
    std::string_view fromName;
    std::string_view toParent;
    std::string_view toName;
    if (!Split(from, fromParent, fromName) || !Split(to, toParent, toName)) {
        errnum = EINVAL;
        return false;
    }
    // The cache keeps one descriptor: hold the source folder's own while the target's is
    // looked up.
    const int fromFd = folder(fromParent, errnum);
    if (fromFd < 0) {
        return false;
    }
    // With a shared parent the one descriptor serves both names; otherwise a duplicate keeps the
    // source folder open after folder(toParent) closes the cached one.
    const int fromCopy = fromParent == toParent ? fromFd : ::fcntl(fromFd, F_DUPFD_CLOEXEC, 0);
    if (fromCopy < 0) {
        errnum = errno;
        return false;
    }
    const int toFd = folder(toParent, errnum);
    if (toFd >= 0) {
        // renameat replaces an existing file at the target in one step.
        errnum = ::renameat(fromCopy, std::string(fromName).c_str(), toFd,
                            std::string(toName).c_str()) == 0
                     ? 0
                     : errno;
    }
    if (fromCopy != fromFd) {
        ::close(fromCopy);
    }
    // When the target folder cannot be opened, errnum is already folder()'s error.
    return toFd >= 0 && errnum == 0;
}

std::vector<std::string> OutputTree::list(std::string_view relative) {
    std::vector<std::string> names;
    int errnum = 0;
    const int at = folder(relative, errnum);
    if (at < 0) {
        return names;
    }
    // A descriptor of its own: reading the entries moves its position.
    const int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    // On success the DIR owns fd and closedir releases it; on failure fd is closed here. Names
    // come in readdir's order, unsorted.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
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

// An ELOOP with a recorded link gets a message naming that link; every other number goes to
// ErrorText.
std::string OutputTree::errorText(int errnum) const {
    if (errnum == ELOOP && !m_linkAt.empty()) {
        return m_linkAt + " is a symbolic link, and saving never writes through one";
    }
    return ErrorText(errnum);
}

// Unlike OutputTree, this follows symbolic links; a folder that already exists counts as success.
bool MakeDirectories(const std::string& path, int& errnum) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    errnum = ec ? ec.value() : 0;
    return !ec;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanCreateFilesIn(const std::string& folder, int& errnum) {
    errnum = 0;
    // An unnamed O_TMPFILE file leaves nothing behind. EOPNOTSUPP, EISDIR or EINVAL mean it is
    // unavailable there, and only then is a named probe made and removed.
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
        // An EEXIST counts as success, with errnum 0.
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
    // /proc/self/exe links to the running program; empty when it cannot be read.
    return ec ? std::string() : exe.parent_path().string();
}

namespace {

// The whole disk that holds the block device major:minor, from sysfs: a partition's folder
// lies inside its disk's folder.
dev_t WholeDiskOf(dev_t device) {
    // A partition's sysfs folder has a "partition" file, and ../dev holds its disk's
    // "major:minor": for sda1 (8:1) it reads "8:0". Anything unreadable returns the device
    // unchanged.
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
    // `found` doubles as the queue of a breadth-first walk; the find check keeps each device once,
    // so shared slaves are not repeated, and 256 entries end the walk.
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

namespace {

// Where a file system keeps its data, as far as the system tells: block devices, and image
// files reached through loop devices or mounted straight by a FUSE driver.
struct Storage {
    std::vector<dev_t> devices;
    std::vector<std::pair<dev_t, ino_t>> files;
    // The file systems whose storage could not be told ("overlay on /x"), for the caution.
    std::vector<std::string> unknown;
};

constexpr unsigned kMemoryOnly[] = {0x01021994 /* tmpfs */, 0x858458f6 /* ramfs */};
constexpr unsigned kBtrfs = 0x9123683e;

std::string SysfsOf(dev_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// An empty string when the file is missing or its first line is empty.
std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool ReadDevNumber(const std::string& file, dev_t& device) {
    std::ifstream in(file);
    unsigned maj = 0;
    unsigned min = 0;
    char colon = 0;
    if (in >> maj >> colon >> min && colon == ':') {
        device = makedev(maj, min);
        return true;
    }
    return false;
}

// The mountinfo line of the mount whose device is `device`: its type, its source and options.
struct MountLine {
    std::string type;
    std::string source;
    std::string options;
};

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// Undoes mountinfo's octal escapes ("\040" for a space).
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) &&
            IsOctal(text[i + 2]) && IsOctal(text[i + 3])) {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A mountinfo line is mount id, parent id, "major:minor", then root, mount point, options and
// optional fields up to a lone "-", then type, source and super options. The first line whose
// third field matches the device wins.
bool FindMount(dev_t device, MountLine& found) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string key = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string number;
        if (!(fields >> id >> parent >> number) || number != key) {
            continue;
        }
        std::string word;
        while (fields >> word && word != "-") {
        }
        std::string superOptions;
        if (fields >> found.type >> found.source) {
            fields >> superOptions;
            found.source = Unescape(found.source);
            found.options = Unescape(superOptions);
            return true;
        }
    }
    return false;
}

// The value of "name=" in comma-separated options: "lowerdir" in "rw,lowerdir=/a:/b" gives
// "/a:/b"; empty when absent. Testing with the '=' keeps "upper" from matching "upperdir=".
std::string OptionValue(const std::string& options, const std::string& name) {
    std::size_t at = 0;
    while (at <= options.size()) {
        const std::size_t comma = std::min(options.find(',', at), options.size());
        const std::string option = options.substr(at, comma - at);
        if (option.rfind(name + "=", 0) == 0) {
            return option.substr(name.size() + 1);
        }
        at = comma + 1;
    }
    return {};
}

// Collects into `storage` everything the destination's data rests on. fileSystemOf, pathOnDisk and
// blockDevice call one another, since a loop backing file leads to another file system; m_steps
// stops fileSystemOf after 64 calls, so a chain that leads back to itself ends.
class StorageWalk {
public:
    Storage storage;

    // Adds what holds the file system of `path` (whose st_dev is `device`).
    void fileSystemOf(const std::string& path, dev_t device) {
        if (++m_steps > 64) {
            return;
        }
        struct statfs fs {};
        if (::statfs(path.c_str(), &fs) == 0) {
            const auto type = static_cast<unsigned>(fs.f_type);
            if (std::find(std::begin(kMemoryOnly), std::end(kMemoryOnly), type) !=
                std::end(kMemoryOnly)) {
                // Memory-only file systems add nothing: writing to them touches no disk.
                return;
            }
            // btrfs lists its member devices in sysfs; when any can be read they stand for this
            // file system, else the st_dev path below is tried.
            if (type == kBtrfs && btrfs(path)) {
                return;
            }
        }
        // A non-zero major is a block device number to look up directly; major 0 has none, so the
        // mount's own record is read instead.
        if (major(device) != 0) {
            blockDevice(device);
            return;
        }
        // No block device of its own: what the mount names as its source may tell.
        MountLine mount;
        if (!FindMount(device, mount)) {
            storage.unknown.push_back(path);
            return;
        }
        if (mount.type == "overlay") {
            bool any = false;
            // Overlay data lies in its upper and lower folders, each list split on ':'; `any`
            // comes after the call so every layer is walked.
            for (const char* layer : {"upperdir", "lowerdir"}) {
                std::string dirs = OptionValue(mount.options, layer);
                for (std::size_t at = 0; at < dirs.size();) {
                    const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
                    any = pathOnDisk(dirs.substr(at, colon - at)) || any;
                    at = colon + 1;
                }
            }
            if (!any) {
                storage.unknown.push_back(mount.type + " at " + path);
            }
            return;
        }
        // A source that is an absolute path, such as an image file mounted through FUSE, is
        // walked; "none" or any other name makes the mount unknown.
        if (!pathOnDisk(mount.source)) {
            storage.unknown.push_back(mount.type + " at " + path);
        }
    }

private:
    // Adds what holds `path` when it is a device or a file; false when it is neither.
    bool pathOnDisk(const std::string& path) {
        struct stat st {};
        // Only absolute paths count; stat follows links, so a link to a device resolves to that
        // device.
        if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0) {
            return false;
        }
        if (S_ISBLK(st.st_mode)) {
            blockDevice(st.st_rdev);
        } else {
            // A file is recorded by device and inode, then the file system holding it is walked as
            // well.
            storage.files.emplace_back(st.st_dev, st.st_ino);
            fileSystemOf(path, st.st_dev);
        }
        return true;
    }

    void blockDevice(dev_t device) {
        for (const dev_t below : DevicesBelow(device)) {
            // Both each device and its whole disk are recorded, so a destination on sda2 also
            // lists sda, which a source on sda1 then matches.
            for (const dev_t each : {below, WholeDiskOf(below)}) {
                if (std::find(storage.devices.begin(), storage.devices.end(), each) !=
                    storage.devices.end()) {
                    continue;
                }
                storage.devices.push_back(each);
                // A loop device writes to its backing file, which lies on a file system too.
                const std::string backing = FirstLine(SysfsOf(each) + "/loop/backing_file");
                // A backing file that cannot be stat'ed as an absolute path leaves its storage
                // unknown.
                if (!backing.empty() && !pathOnDisk(backing)) {
                    storage.unknown.push_back(backing);
                }
            }
        }
    }

    // The devices of the btrfs that holds `path`, from its id; false when it cannot be read.
    bool btrfs(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        btrfs_ioctl_fs_info_args info{};
        const int rc = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info);
        ::close(fd);
        if (rc != 0) {
            return false;
        }
        // The 16-byte fsid is written as lowercase hex with dashes after bytes 4, 6, 8 and 10, the
        // form that names its /sys/fs/btrfs folder.
        static const char* kHex = "0123456789abcdef";
        std::string uuid;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                uuid += '-';
            }
            uuid += kHex[info.fsid[i] >> 4];
            uuid += kHex[info.fsid[i] & 15];
        }
        std::error_code ec;
        bool any = false;
        for (const auto& entry :
             std::filesystem::directory_iterator("/sys/fs/btrfs/" + uuid + "/devices", ec)) {
            dev_t device = 0;
            if (ReadDevNumber((entry.path() / "dev").string(), device)) {
                blockDevice(device);
                any = true;
            }
        }
        return any;
    }

    int m_steps = 0;
};

}  // namespace

// True, with `why` explaining, when the destination's storage includes the source. False
// otherwise, with `why` set only as a caution when some storage could not be told; a source that
// cannot be stat'ed, or is neither block device nor regular file, gives false and an empty `why`.
bool DestinationOnSourceDevice(const std::string& destination, const std::string& source,
                               std::string& why) {
    why.clear();
    struct stat src {};
    if (::stat(source.c_str(), &src) != 0 || (!S_ISBLK(src.st_mode) && !S_ISREG(src.st_mode))) {
        return false;
    }
    // The destination may not exist yet: the file system that will hold it is that of the
    // nearest folder above it that does.
    std::filesystem::path probe = std::filesystem::absolute(destination);
    struct stat dst {};
    // For "/mnt/out/new/sub" with only "/mnt/out" existing, probe steps up twice; when not even
    // the root can be stat'ed the answer is false.
    while (::stat(probe.c_str(), &dst) != 0) {
        if (!probe.has_parent_path() || probe.parent_path() == probe) {
            return false;
        }
        probe = probe.parent_path();
    }
    StorageWalk walk;
    walk.fileSystemOf(probe.string(), dst.st_dev);
    const Storage& below = walk.storage;
    bool same = false;
    if (S_ISBLK(src.st_mode)) {
        // A match is the source device itself, a device whose disk is the source, or the source's
        // whole disk: a source sda1 and a destination on sda2 match through sda.
        const dev_t sourceDisk = WholeDiskOf(src.st_rdev);
        for (const dev_t device : below.devices) {
            same = same || device == src.st_rdev || WholeDiskOf(device) == src.st_rdev ||
                   device == sourceDisk;
        }
    } else {
        // An image matches by device and inode, whatever path led to the file.
        same = std::find(below.files.begin(), below.files.end(),
                         std::pair{src.st_dev, src.st_ino}) != below.files.end();
    }
    if (same) {
        why = destination + " lies on " + source + ", the " +
              (S_ISBLK(src.st_mode) ? "device" : "image") +
              " being searched: writing there could overwrite the data to be recovered. Choose "
              "a folder on another drive.";
        return true;
    }
    // The caution names only the first storage that could not be told.
    if (!below.unknown.empty()) {
        why = "Cannot tell whether " + destination + " lies on " + source + " (" +
              below.unknown.front() +
              " does not say which drive holds it): make sure it is on another drive, or the "
              "data to be recovered could be overwritten.";
    }
    return false;
}

}  // namespace engine::platform
