#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace testing_support {

// Entries of a folder listing in a form both our listing and the oracle's can be turned into:
// "D " or "F " (a "*" in place of the space when deleted), a space, and the path below the root.
using Listing = std::set<std::string>;

// Our listing ('velantrix basic', 'deep' / 'log'; the volume lines of 'deep' are passed over,
// its sixth column ignored): the lines below "Root/QVK_Miscellaneous" are
// collected apart in `misc`; the escapes of control characters in names are undone.
Listing ParseOurListing(const std::string& out, std::string& misc);

// The Sleuth Kit's `fls -r -p` lines ("r/r 64-128-2:\tdocs/a.txt", "-/r * 77:\told.txt").
// `adjust` (type letter, path) turns the oracle's path into ours, or drops the entry with
// nullopt: each file system lists the oracle's conventions that its Basic Search does not share.
Listing ParseFlsListing(
    const std::string& out,
    const std::function<std::optional<std::string>(char type, const std::string& path)>& adjust);

// A saved path in a form the oracle's path of the same file also takes: lower case, without
// the bytes above 0x7F, the blanks and controls, and "^" (the oracle shows a name's control
// characters its own way, and FAT's short names in another case).
std::string Comparable(const std::string& path);

// The entries of `a` that `b` lacks, one per line.
std::string Difference(const Listing& a, const Listing& b);

}  // namespace testing_support
