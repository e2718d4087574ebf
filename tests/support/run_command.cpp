/*
 * Runs test programs as child processes and collects their exit code and output. RunCommand wraps
 * RunProgram: it first asks SourcesOf for the files passed with --image or --volume and hands each
 * to SourceWatch before and after the run, so a run that alters one fails the running test.
 * RunProgram spawns without a shell and sends stdout and stderr to files in a temporary folder,
 * which it reads back once the child has ended. MissingTools uses RunProgram to look for tools
 * through the shell's command -v.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/source_watch.h"
#include "support/temp_dir.h"

// Passed to posix_spawnp so the child gets the test process's environment, PATH included.
extern char** environ;

namespace testing_support {
namespace {

// Reads the whole file as raw bytes, so output that is not text comes back unchanged.
std::string Slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv) {
    // Whatever a command is given to read with --image, it leaves as it was.
    const std::vector<std::string> sources = SourcesOf(argv);
    for (const auto& source : sources) {
        SourceWatch::before(source);
    }
    CommandResult result = RunProgram(argv);
    for (const auto& source : sources) {
        // The label names the program and its first argument when there is one, for example
        // "mytool list" or just "mytool".
        SourceWatch::after(source, argv.size() > 1 ? argv[0] + " " + argv[1] : argv[0]);
    }
    return result;
}

CommandResult RunProgram(const std::vector<std::string>& argv) {
    TempDir dir;
    const std::string outFile = dir / "stdout";
    const std::string errFile = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a program that asks for input reads end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The folder is new, so creating the files without truncating still leaves each one empty
    // before the child writes to it.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    // A bare program name is looked up on PATH, as a shell would.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The file actions are released before the failure check, so they are freed on both paths.
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    int status = 0;
    // Retries only when a signal interrupts the wait; any other error leaves status at 0, which
    // reads as exit code 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    CommandResult result;
    // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
    // gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = Slurp(outFile);
    result.err = Slurp(errFile);
    return result;
}

std::string MissingTools(const std::vector<std::string>& tools) {
    std::string missing;
    for (const auto& tool : tools) {
        const auto found =
            RunProgram({"/bin/sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + tool});
        if (found.exitCode != 0) {
            // Missing names are joined by single spaces: {"a", "b", "c"} with a and c missing
            // gives "a c".
            missing += (missing.empty() ? "" : " ") + tool;
        }
    }
    return missing;
}

}  // namespace testing_support
