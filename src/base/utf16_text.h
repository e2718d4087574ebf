#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::base {

// Appends code point `cp` in UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// Appends the character that starts at `units[at]` in UTF-8 (a surrogate pair as one character,
// a lone surrogate as U+FFFD) and returns how many units it took.
std::size_t AppendUtf16Character(std::string& out, std::u16string_view units, std::size_t at);
// UTF-16 code units as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// True for the characters that no path may hold ( " \ / ? * < > | : ), which names from disk
// lose when they are shown.
bool IsRemovedFromNames(char16_t unit);
// A name as the user sees it: control characters become spaces and the characters that no path
// may hold are removed.
std::string CleanFileName(std::u16string_view units);

}  // namespace engine::base
