#pragma once

#include <memory>
#include <string>

namespace engine::platform {

// A folder of this process's own inside the system's temporary folder ($TMPDIR, else /tmp),
// made with a random name and mode 0700, so no other user can read the copies put there nor
// plant a file or a symbolic link under a name we are about to use. Files in it are created
// exclusively and never through a link (see NewFile). Removing it takes the copies (names that
// hold "TQX" and do not begin with ".") and the folder itself when it is then empty.
class PrivateTempFolder {
public:
    // nullptr with errno in `errnum` when the folder cannot be made.
    static std::unique_ptr<PrivateTempFolder> create(int& errnum);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::string& path() const { return m_path; }

    // Removes the "TQX" files now (the viewer programs may still hold them: they keep their
    // open copy until they close it).
    void removeCopies();

private:
    explicit PrivateTempFolder(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

}  // namespace engine::platform
