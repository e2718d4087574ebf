#pragma once

#include <string>
#include <vector>

namespace app {

// The start-up check of the signature definition files that Signature Search needs: one error
// text per file that cannot be opened, naming it and saying why. Empty when both are there.
std::vector<std::string> CheckStartupDefinitionFiles(const std::string& executableFolder);

}  // namespace app
