#pragma once

#include <QStringList>
#include <string>
#include <vector>

#include "app/app_state.h"

namespace app {

// What the command line asks for.
struct LaunchOptions {
    std::string logPath;                  // a recovery log to open at start; may be empty
    std::vector<std::string> imagePaths;  // --image FILE, repeatable: disks in every drive tree
    bool imagesOnly = false;              // --images-only: leave the machine's own disks out
    Mode startMode = Mode::None;          // --mode WORD: that mode's window opens at once
    std::string error;                    // non-empty when the command line is unusable
    bool help = false;
};

// The log path as given: blanks trimmed at both ends, then one leading and one trailing
// double quote removed where present (a shell or file manager may pass the path quoted).
std::string CleanLogPath(const std::string& text);

// Parses the arguments after the program name. The one argument that is not an option is the
// recovery log; "--" ends the options, so that a log named like an option still opens.
LaunchOptions ParseLaunchArguments(const QStringList& arguments);

// The mode of a --mode word: basic, deep, photo, video or signature; Mode::None otherwise.
Mode ModeOfWord(const QString& word);

// The usage text for --help and for errors.
std::string UsageText();

}  // namespace app
