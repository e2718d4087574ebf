// Any bytes as text the media control: a mountinfo mount point with its octal escapes and a
// udev encoded label with its "\xNN" escapes. Decoding only ever shortens, and leaves text
// without a backslash as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/block_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool plain = text.find('\\') == std::string::npos;
    for (const std::string& decoded :
         {engine::platform::DecodeMountEscapes(text), engine::platform::DecodeUdevEscapes(text)}) {
        if (decoded.size() > text.size() || (plain && decoded != text)) {
            abort();
        }
    }
    return 0;
}
