// Any text as a signature definition file: records are accepted or rejected with a message,
// never read past the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "carving/signature_definitions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    engine::carving::ParseSignatureDataFile(text, "fuzz.dll");
    return 0;
}
