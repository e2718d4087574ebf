#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// The exit code of every mistake in the command line: an unknown option, a missing or
// conflicting one, a value that is not what the option takes.
inline constexpr int kUsageError = 2;

// Sector, disk and partition numbers: decimal digits only. CLI11 alone converts "-5" for an
// unsigned option to 2^64 - 5, which would send a scan to the wrong end of the disk.
const CLI::Validator& WholeNumber();
// The same, and at least 1.
const CLI::Validator& PositiveWholeNumber();

// Parses the command line and runs the command chosen; every usage error prints CLI11's message
// on standard error and gives kUsageError, help gives 0, else the command's `exitCode`.
int RunCommandLine(CLI::App& app, int argc, char** argv, const int& exitCode);

}  // namespace cli
