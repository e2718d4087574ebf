#include "app/definition_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <QFile>

namespace app {
namespace {

constexpr const char* kStartupFiles[] = {"ZORSig.dll", "ZORSigAdv.dll"};

// Beside the executable first, then the installed data folder; when in neither, the path
// beside the executable, so that the message names the place the program looked first.
std::string Locate(const std::string& executableFolder, const std::string& name) {
    const std::filesystem::path beside = std::filesystem::path(executableFolder) / name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        return beside.string();
    }
    const std::filesystem::path installed = std::filesystem::path(VELANTRIX_DATA_DIR) / name;
    if (std::filesystem::exists(installed, ec)) {
        return installed.string();
    }
    return beside.string();
}

}  // namespace

std::vector<std::string> CheckStartupDefinitionFiles(const std::string& executableFolder) {
    std::vector<std::string> errors;
    for (const char* name : kStartupFiles) {
        const std::string path = Locate(executableFolder, name);
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            errors.push_back("Couldn't open source file: " + file.errorString().toStdString() +
                             ": " + path);
        }
    }
    return errors;
}

}  // namespace app
