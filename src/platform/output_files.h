#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::platform {

// A time stamp as the file system keeps it: seconds since 1970 (UTC) and nanoseconds.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// A file that the program creates for data it recovers. It is always a new file: creating it
// fails when anything already has its name (so no earlier result is overwritten) and never
// follows a symbolic link planted at that name. Files are made through an OutputTree.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Writes every byte, repeating short writes; false with errno in `errnum` on failure.
    bool write(std::span<const std::byte> bytes, int& errnum);
    // Cuts the file to `size` bytes.
    bool truncate(std::uint64_t size, int& errnum);
    // Gives the open file these access and modification times; one not given is left as it is.
    bool setTimes(const std::optional<FileTime>& accessed, const std::optional<FileTime>& modified,
                  int& errnum);
    // Closes the file; a failure here (a full disk on a network file system) is reported too.
    bool close(int& errnum);

private:
    friend class OutputTree;
    explicit NewFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// The destination folder that recovered files are written below. The folder itself is opened
// once by the name the user gave (a symbolic link there is followed: the user chose it).
// Everything below it is reached one name at a time from that folder's descriptor and never
// through a symbolic link: a destination on a shared or earlier-used drive may hold links
// planted where our folders go ("Root", a folder of the disk, a carving folder), and writing
// through one would put recovered files, or replace files, anywhere the link points.
//
// Paths are relative to the destination, "/"-separated, without empty, "." or ".." names
// (those fail with EINVAL). A symbolic link where a folder is to be reached or made fails with
// ELOOP, anything else that is not a folder with ENOTDIR; errorText() words either.
// The descriptor of the folder used last is kept, so saving many files into one folder does
// not walk its path again for each.
class OutputTree {
public:
    // Opens the folder `folder`; nullptr with errno in `errnum` when it is not one.
    static std::unique_ptr<OutputTree> open(const std::string& folder, int& errnum);
    ~OutputTree();
    OutputTree(const OutputTree&) = delete;
    OutputTree& operator=(const OutputTree&) = delete;

    // The destination as it was named.
    const std::string& path() const { return m_path; }

    // Creates the one folder `relative` (mode 0755 before the umask); the folders above it
    // must be there. A folder already there is fine (`created` false).
    bool makeFolder(std::string_view relative, bool& created, int& errnum);
    // Creates `relative` and the folders above it that are missing.
    bool makeFolders(std::string_view relative, int& errnum);
    // Creates the new file `relative` (mode 0644 before the umask). On failure the result is
    // not open and `errnum` holds errno (EEXIST when anything, a link included, has the name).
    NewFile createFile(std::string_view relative, int& errnum);
    // True when something (a dangling symbolic link included) has the name `relative`; false
    // too when its folder cannot be reached (creating there then says why).
    bool exists(std::string_view relative);
    // Removes the file `relative` (never a folder; a link is removed itself).
    bool removeFile(std::string_view relative, int& errnum);
    // Puts file `from` in the place of `to`, replacing what was there (a symbolic link at `to`
    // is replaced itself), in one step.
    bool replaceFile(std::string_view from, std::string_view to, int& errnum);
    // Gives the folder `relative` these access and modification times (through its own
    // descriptor, never through a link); one not given is left as it is.
    bool setFolderTimes(std::string_view relative, const std::optional<FileTime>& accessed,
                        const std::optional<FileTime>& modified, int& errnum);
    // Names of the entries of folder `relative`; empty when it cannot be reached or listed.
    std::vector<std::string> list(std::string_view relative);

    // Text for `errnum` of the last failure: for ELOOP it names the symbolic link refused.
    std::string errorText(int errnum) const;

private:
    explicit OutputTree(int fd, std::string path) : m_root(fd), m_path(std::move(path)) {}
    // The descriptor of folder `relative` ("" is the destination), kept as the one used last;
    // -1 with errno in `errnum`. The caller does not close it.
    int folder(std::string_view relative, int& errnum);
    // ELOOP when `name` in folder `fd` is a symbolic link (remembered for errorText), else
    // ENOTDIR.
    int notAFolder(int fd, std::string_view relative, std::string_view name);

    int m_root = -1;
    std::string m_path;
    std::string m_cachedPath;
    int m_cachedFd = -1;
    std::string m_linkAt;
};

// Creates `path` and the folders above it that are missing (mode 0755 before the umask),
// following symbolic links: for the destination the user names, not for what goes below it.
bool MakeDirectories(const std::string& path, int& errnum);

// True when `path` is a folder (following symbolic links: the destination a user names may be
// one).
bool IsFolder(const std::string& path);

// The folder that holds the running executable ("" when the system does not say).
std::string ExecutableFolder();

// True when new files can be made in the folder `folder`: checked by making one (unnamed where
// the file system can, else under a probe name that is removed at once), since permissions
// alone do not tell (root, read-only mounts, access lists). errno in `errnum` when not.
bool CanCreateFilesIn(const std::string& folder, int& errnum);

// True when writing below `destination` would write to `source`, with the reason in `why`.
// For a block device: the destination's file system lies on the source itself, on a partition
// of it, on the whole disk that holds it, or on a volume (device mapper, RAID, btrfs) built on
// any of these. For an image file: the destination's file system is stored in that file (a
// loop device backed by it, or a FUSE driver mounting it). Loop devices are followed to the
// file systems holding their backing files, overlays to their layers. False with `why` empty
// when the destination lies elsewhere; false with `why` set when the system does not say what
// holds the destination's file system: `why` is then a caution to show before writing.
bool DestinationOnSourceDevice(const std::string& destination, const std::string& source,
                               std::string& why);

}  // namespace engine::platform
