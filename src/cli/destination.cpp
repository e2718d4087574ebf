/*
 * Turns a destination folder into one absolute, normalised spelling without trailing slashes.
 */
#include "cli/destination.h"

#include <filesystem>

namespace cli {

std::string NormaliseDestination(const std::string& path, std::error_code& error) {
    std::string normal = std::filesystem::absolute(path, error).lexically_normal();
    // The size check keeps the root "/" intact.
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

}  // namespace cli
