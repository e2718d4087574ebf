#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Text that came from a disk or a device (names, models, labels) made safe to print: control
// bytes and DEL become \xNN, so a crafted name cannot move the cursor or rewrite the screen.
std::string Printable(std::string_view text);

// `text` with its line breaks kept and every line made safe to print: for the engine's
// messages, which run over several lines and quote names and paths from disk.
std::string PrintableLines(std::string_view text);

// A name from disk as one element of a listed path: backslash, "/", TAB and line breaks become
// \\, \/, \t, \n and \r, other control bytes and DEL \xNN. Every line of a listing stays one
// record, and every listed path splits back into the names it was made of.
std::string ListedName(std::string_view name);
// ListedName appended to `out`.
void AppendListedName(std::string& out, std::string_view name);

// The names of a path as a listing writes it ("Root/a\/b/c": "Root", "a/b", "c"), with the
// escapes of ListedName undone. Empty names (from doubled or trailing slashes) are left out.
std::vector<std::string> ListedPathNames(std::string_view path);

// Prints "velantrix: " and `text` made safe (a line of its own) on standard error and returns
// `code`, the command's exit code.
int Fail(std::string_view text, int code = 2);

// Fail for a message of several lines, each printed as a line of its own.
int FailLines(std::string_view text, int code = 2);

}  // namespace cli
