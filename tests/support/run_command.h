#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The programs of `tools` that are not on PATH (nor in /usr/sbin or /sbin, which hold most of
// the file-system tools and are not on every user's PATH), separated by spaces.
std::string MissingTools(const std::vector<std::string>& tools);

// Runs a program with arguments (no shell; a bare name is looked up on PATH) and collects
// what it prints. Every image it is given with --image must be left unchanged: a run that
// changes one fails the running test (see SourceWatch).
CommandResult RunCommand(const std::vector<std::string>& argv);

// RunCommand without the watch of the images: for the tools that build or damage them.
CommandResult RunProgram(const std::vector<std::string>& argv);

}  // namespace testing_support

// Skips the test locally when a tool is missing; in CI (where scripts/setup installed it) that
// is a failure, since a skip there would read as a pass.
#define REQUIRE_TOOLS(...)                                                                    \
    do {                                                                                      \
        const std::string missing = ::testing_support::MissingTools({__VA_ARGS__});           \
        if (!missing.empty()) {                                                               \
            if (std::getenv("CI") != nullptr) {                                               \
                FAIL() << "tools missing in CI: " << missing;                                 \
            }                                                                                 \
            GTEST_SKIP() << "tools missing: " << missing << " (scripts/setup installs them)"; \
        }                                                                                     \
    } while (0)
