#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine::session {

// The longest name, in bytes, that Linux file systems take for one folder entry.
inline constexpr std::size_t kMaxNameBytes = 255;

// A name from disk made fit to be one entry of a destination folder: "/", NUL and control
// characters become "_", so a name can never reach outside its folder or hide its end; a name
// that is then empty, "." or "..", gets "unnamed" (keeping an extension it had); one longer
// than `maxBytes` loses the end of its stem, never its extension nor half a UTF-8 character.
std::string CleanPathName(std::string_view name, std::size_t maxBytes = kMaxNameBytes);

// The extension of `name` (what follows its last "."), kept only when it is short and made of
// letters, digits, "_" and "-": safe to put on a temporary file of our own naming.
std::string CleanExtension(std::string_view name);

// The path under which a colliding file is saved: the last "." of the file name (not of the
// folders above it) replaced by "_dd_N.", or "_dd_N" appended when the name has no ".". A name
// that would then pass `maxBytes` loses the end of its stem.
std::string CollisionName(std::string_view path, std::uint64_t n,
                          std::size_t maxBytes = kMaxNameBytes);

}  // namespace engine::session
