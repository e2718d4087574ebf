#include "platform/private_temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace engine::platform {

std::unique_ptr<PrivateTempFolder> PrivateTempFolder::create(int& errnum) {
    errnum = 0;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && base[0] == '/' ? base : "/tmp";
    while (pattern.size() > 1 && pattern.back() == '/') {
        pattern.pop_back();
    }
    pattern += "/velantrix-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name no one could predict.
    if (::mkdtemp(name.data()) == nullptr) {
        errnum = errno;
        return nullptr;
    }
    return std::unique_ptr<PrivateTempFolder>(new PrivateTempFolder(name.data()));
}

PrivateTempFolder::~PrivateTempFolder() {
    removeCopies();
    ::rmdir(m_path.c_str());  // stays when something else was put there
}

void PrivateTempFolder::removeCopies() {
    const int dirFd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Our copies are "TQX<n>.<ext>"; hidden names are never ours.
        if (name.find("TQX") != std::string::npos && name[0] != '.') {
            names.push_back(name);
        }
    }
    // Relative to the folder's own descriptor: a path swapped under us cannot redirect this.
    for (const auto& name : names) {
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace engine::platform
