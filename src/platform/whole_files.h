#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace engine::platform {

// Reads the whole regular file `path` into `bytes`. False with `why` (the file and the
// system's reason) when it cannot be opened or read to its end.
bool ReadWholeFile(const std::string& path, std::vector<std::byte>& bytes, std::string& why);

// Puts `bytes` in place as the file `path` in one step: they are written to a new temporary
// file beside it, flushed to the disk and closed, every step checked, and only then renamed
// over `path`. On any failure the temporary file is removed, whatever stood at `path` is left
// as it was, and `why` says which step failed and why.
bool ReplaceFileContents(const std::string& path, std::span<const std::byte> bytes,
                         std::string& why);

}  // namespace engine::platform
