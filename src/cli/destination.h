#pragma once

#include <string>
#include <system_error>

namespace cli {

// The folder named on the command line for saved or carved files as every later step names it:
// absolute, lexically normal ("a/./b/../c" as "a/c") and without a trailing "/", so that the
// summary, the check against the source device and every file below it agree. `error` is set
// when the working folder cannot be told.
std::string NormaliseDestination(const std::string& path, std::error_code& error);

}  // namespace cli
