#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine::platform {

// A file that the program creates for data it recovers. It is always a new file: creating it
// fails when anything already has its name (so no earlier result is overwritten) and never
// follows a symbolic link planted at that name.
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates `path` (mode 0644 before the umask). On failure the result is not open and
    // `errnum` holds errno (EEXIST when the name is taken).
    static NewFile create(const std::string& path, int& errnum);

    bool isOpen() const { return m_fd >= 0; }
    // Writes every byte, repeating short writes; false with errno in `errnum` on failure.
    bool write(std::span<const std::byte> bytes, int& errnum);
    // Cuts the file to `size` bytes.
    bool truncate(std::uint64_t size, int& errnum);
    // Closes the file; a failure here (a full disk on a network file system) is reported too.
    bool close(int& errnum);

private:
    explicit NewFile(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Creates `path` and the folders above it that are missing (mode 0755 before the umask).
bool MakeDirectories(const std::string& path, int& errnum);

// Creates the one folder `path` (mode 0755 before the umask). A folder already there is fine;
// anything else of that name, a symbolic link included, fails with ENOTDIR: saving never
// writes through a link planted in the destination.
bool MakeFolder(const std::string& path, int& errnum);

// True when something (a dangling symbolic link included) has the name `path`.
bool PathExists(const std::string& path);

// True when `path` is a folder (following symbolic links: the destination a user names may be
// one).
bool IsFolder(const std::string& path);

// Removes the file `path` (never a folder).
bool RemoveFile(const std::string& path, int& errnum);

// Puts file `from` in the place of `to`, replacing what was there (a symbolic link at `to` is
// replaced itself, never followed), in one step.
bool ReplaceFile(const std::string& from, const std::string& to, int& errnum);

// Names of the entries of folder `path`; empty when it does not exist or cannot be listed.
std::vector<std::string> ListFolder(const std::string& path);

// The folder that holds the running executable ("" when the system does not say).
std::string ExecutableFolder();

// True when new files can be made in the folder `folder`: checked by making one (unnamed where
// the file system can, else under a probe name that is removed at once), since permissions
// alone do not tell (root, read-only mounts, access lists). errno in `errnum` when not.
bool CanCreateFilesIn(const std::string& folder, int& errnum);

// True when writing below `destination` would write to the block device `source`: the
// destination's file system lies on the source itself, on a partition of it, on the whole disk
// that holds it, or on a volume (device mapper, RAID) built on any of these. Image files and
// paths that cannot be examined give false; `why` then stays empty.
bool DestinationOnSourceDevice(const std::string& destination, const std::string& source,
                               std::string& why);

}  // namespace engine::platform
