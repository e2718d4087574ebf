/*
 * Checks the numbers typed for sector, disk and partition options, and runs the parse so that
 * every CLI11 parse failure ends in one exit code.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace cli {
namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

const CLI::Validator& WholeNumber() {
    static const CLI::Validator kValidator(
        [](std::string& text) {
            // An empty string is CLI11's sign that the value passes; "-5", "+5" and "" all fail,
            // as any byte other than 0-9 does.
            return AllDigits(text) ? std::string() : "\"" + text + "\" is not a whole number";
        },
        "NUMBER");
    return kValidator;
}

const CLI::Validator& PositiveWholeNumber() {
    static const CLI::Validator kValidator(
        [](std::string& text) {
            // A string of zeros only, such as "000", is 0 and fails; "007" passes.
            if (!AllDigits(text) || text.find_first_not_of('0') == std::string::npos) {
                return "\"" + text + "\" is not a whole number of 1 or more";
            }
            return std::string();
        },
        "NUMBER");
    return kValidator;
}

int RunCommandLine(CLI::App& app, int argc, char** argv, const int& exitCode) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Prints help for --help (exit code 0) and the message for everything else.
        return app.exit(error) == 0 ? 0 : kUsageError;
    }
    // Read only after the parse, since the chosen command's callback sets it during the parse.
    return exitCode;
}

}  // namespace cli
