#pragma once

#include <CLI/CLI.hpp>

namespace cli {

// Each command adds its subcommand to `app`; its callback stores the process exit code.
void AddDisksCommand(CLI::App& app, int& exitCode);
void AddVolumesCommand(CLI::App& app, int& exitCode);
void AddParamsCommand(CLI::App& app, int& exitCode);
void AddCarveCommand(CLI::App& app, int& exitCode);
void AddBasicCommand(CLI::App& app, int& exitCode);
void AddLogCommand(CLI::App& app, int& exitCode);
void AddDeepCommand(CLI::App& app, int& exitCode);
void AddFindPartitionsCommand(CLI::App& app, int& exitCode);

}  // namespace cli
