/*
 * Turns the program's command-line words into a LaunchOptions record. ParseLaunchArguments walks
 * the arguments once: option words set their fields, every other word is kept as positional, and
 * the walk stops at the first error it records. After the walk at most one positional word is
 * allowed, and CleanLogPath turns it into the log path. ModeOfWord maps the --mode word to a Mode,
 * and UsageText supplies the text printed with help or with an error.
 */
#include "app/launch_options.h"

#include "base/format_size.h"

namespace app {

std::string CleanLogPath(const std::string& text) {
    std::string path = engine::base::Trim(text);
    // A quote at either end starts the cleanup, and each end is then checked on its own. For
    // example, "\"a b\"" and "\"a b" both become "a b", and a lone "\"" is empty after the erase,
    // so the empty() check keeps pop_back off an empty string.
    if (!path.empty() && (path.front() == '"' || path.back() == '"')) {
        if (path.front() == '"') {
            path.erase(0, 1);
        }
        if (!path.empty() && path.back() == '"') {
            path.pop_back();
        }
    }
    return path;
}

Mode ModeOfWord(const QString& word) {
    static const std::pair<const char*, Mode> kWords[] = {{"basic", Mode::BasicSearch},
                                                          {"deep", Mode::DeepSearch},
                                                          {"photo", Mode::PhotoSearch},
                                                          {"video", Mode::VideoSearch},
                                                          {"signature", Mode::SignatureSearch}};
    for (const auto& [text, mode] : kWords) {
        if (word == QLatin1String(text)) {
            return mode;
        }
    }
    return Mode::None;
}

LaunchOptions ParseLaunchArguments(const QStringList& arguments) {
    LaunchOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // takeValue consumes the next argument by advancing the loop index itself, so that value
        // is never read again as an option. With no next argument it records the error and leaves
        // `into` unchanged.
        const auto takeValue = [&](std::string& into) {
            if (i + 1 >= arguments.size()) {
                options.error = arg.toStdString() + " needs a value";
                return;
            }
            into = arguments[++i].toStdString();
        };
        // A word after "--", a word not starting with '-', or a lone "-" is positional. So a
        // second "--" counts as a log path.
        if (optionsEnded || !arg.startsWith("-") || arg == "-") {
            positional.push_back(arg.toStdString());
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--image") {
            std::string path;
            takeValue(path);
            if (!path.empty()) {
                options.imagePaths.push_back(path);
            }
        } else if (arg.startsWith("--image=")) {
            // mid(8) skips the eight characters of "--image=". So "--image=" alone adds an empty
            // path, while --image followed by an empty word adds nothing.
            options.imagePaths.push_back(arg.mid(8).toStdString());
        } else if (arg == "--mode" || arg.startsWith("--mode=")) {
            std::string word;
            if (arg == "--mode") {
                takeValue(word);
            } else {
                word = arg.mid(7).toStdString();
            }
            if (options.error.empty()) {
                options.startMode = ModeOfWord(QString::fromStdString(word));
                if (options.startMode == Mode::None) {
                    options.error =
                        "unknown mode " + word + " (basic, deep, photo, video or signature)";
                }
            }
        } else if (arg == "--images-only") {
            options.imagesOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else {
            options.error = "unknown option " + arg.toStdString();
        }
        // The first error stops the walk. A --help seen before it stays set, and main checks help
        // before error.
        if (!options.error.empty()) {
            return options;
        }
    }
    // An unquoted log path with a space arrives as two words and is refused here, not opened as
    // half a path.
    if (positional.size() > 1) {
        options.error = "only one recovery log can be opened (quote a path that has spaces)";
        return options;
    }
    if (!positional.empty()) {
        options.logPath = CleanLogPath(positional.front());
    }
    return options;
}

std::string UsageText() {
    return "Usage: velantrix-recovery [--image FILE]... [--images-only] [--mode MODE] [LOG.zor]\n"
           "  LOG.zor          a recovery log to open at start\n"
           "  --mode MODE      open that mode's window at once: basic, deep, photo, video or\n"
           "                   signature\n"
           "  --image FILE     add a disk image file as a disk (repeatable)\n"
           "  --images-only    list only the disk images, not this machine's disks\n";
}

}  // namespace app
