#pragma once

#include <string>
#include <string_view>

namespace engine::results {

// The "Type" text of a file name from its extension (the last "." and what follows, trimmed of
// spaces): a known extension in all lower or all upper case gives its table text, any other
// gives the extension in upper case followed by " File", no extension gives "File".
std::string FileTypeText(std::string_view fileName);

}  // namespace engine::results
