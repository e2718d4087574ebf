// Any bytes as a name from disk: cleaned, it must be a single safe entry of a folder (never
// empty, "." or "..", no "/" and no NUL) within the length asked for; a collision name made
// from it keeps those promises too, and the extension kept for temporary files is plain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/save_names.h"

namespace {

void CheckEntryName(std::string_view name, std::size_t maxBytes) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name.size() > maxBytes) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    using namespace engine::session;
    // The first byte picks a length limit: the usual one, or a shorter one that forces cutting
    // sooner (still room for any extension kept and a whole UTF-8 character of stem).
    const std::size_t maxBytes = (data[0] & 0x80) != 0 ? kMaxNameBytes : 64 + data[0];
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string cleaned = CleanPathName(name, maxBytes);
    CheckEntryName(cleaned, maxBytes);
    if (CleanPathName(cleaned, maxBytes) != cleaned) {
        abort();  // cleaning a clean name changes nothing
    }
    const std::string collision = CollisionName(cleaned, data[0], maxBytes);
    CheckEntryName(collision, maxBytes);

    for (const char c : CleanExtension(name)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) {
            abort();
        }
    }
    return 0;
}
