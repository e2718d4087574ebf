#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell; a bare name is looked up on PATH) and collects
// what it prints.
CommandResult RunCommand(const std::vector<std::string>& argv);

}  // namespace testing_support
