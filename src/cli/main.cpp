/*
 * Builds the velantrix command line, in which exactly one subcommand must be given, registers each
 * subcommand on it and hands parsing and running to RunCommandLine, returning the exit code that
 * call gives.
 */
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/usage.h"
#include "cli/volume_choice.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Velantrix NTFS Recovery: finds folders and files that NTFS, FAT16 and FAT32 still "
        "describe on disks and disk images, live and deleted, and saves them elsewhere.",
        "velantrix"};
    app.require_subcommand(1);
    cli::AddSystemRootOption(app);
    // Each subcommand's callback writes its result here by reference, so the one that runs decides
    // what RunCommandLine is handed.
    int exitCode = 0;
    cli::AddDisksCommand(app, exitCode);
    cli::AddVolumesCommand(app, exitCode);
    cli::AddParamsCommand(app, exitCode);
    cli::AddCarveCommand(app, exitCode);
    cli::AddBasicCommand(app, exitCode);
    cli::AddLogCommand(app, exitCode);
    cli::AddDeepCommand(app, exitCode);
    cli::AddFindPartitionsCommand(app, exitCode);
    return cli::RunCommandLine(app, argc, argv, exitCode);
}
