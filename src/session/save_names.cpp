#include "session/save_names.h"

#include <algorithm>

namespace engine::session {
namespace {

constexpr std::string_view kUnnamed = "unnamed";
// An extension longer than this is a name with a dot in it, not a type.
constexpr std::size_t kMaxExtensionBytes = 16;

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    while (bytes > 0 && IsUtf8Continuation(text[bytes])) {
        --bytes;
    }
    return text.substr(0, bytes);
}

}  // namespace

std::string CleanPathName(std::string_view name, std::size_t maxBytes) {
    std::string cleaned(name);
    for (char& c : cleaned) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || b < 0x20 || b == 0x7F) {
            c = '_';
        }
    }
    const std::size_t dot = cleaned.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && cleaned.size() - dot - 1 <= kMaxExtensionBytes &&
        cleaned != "..") {
        extension = cleaned.substr(dot);
    }
    if (cleaned.empty() || cleaned == "." || cleaned == "..") {
        return std::string(kUnnamed);
    }
    if (cleaned.size() <= maxBytes) {
        return cleaned;
    }
    if (extension.size() >= maxBytes) {
        extension.clear();
    }
    const std::string_view stem =
        std::string_view(cleaned).substr(0, cleaned.size() - extension.size());
    std::string out(CutUtf8(stem, maxBytes - extension.size()));
    // Bytes that are not UTF-8 can be cut back to nothing, or to the dots in front of them.
    if (out.empty() || out == "." || out == "..") {
        out = std::string(kUnnamed);
    }
    return out + extension;
}

std::string CleanExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() ||
        name.size() - dot - 1 > kMaxExtensionBytes) {
        return {};
    }
    const std::string_view extension = name.substr(dot + 1);
    const bool plain = std::all_of(extension.begin(), extension.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
    return plain ? std::string(extension) : std::string();
}

std::string CollisionName(std::string_view path, std::uint64_t n, std::size_t maxBytes) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < nameStart) {
        dot = path.size();
    }
    const std::string mark = "_dd_" + std::to_string(n);
    std::string_view extension = path.substr(dot);
    std::string_view stem = path.substr(nameStart, dot - nameStart);
    // An "extension" that leaves the mark no room is no extension worth keeping (a name from
    // disk may end in hundreds of bytes after its last "."): the mark then goes at the end.
    if (mark.size() + extension.size() >= maxBytes && mark.size() < maxBytes) {
        stem = path.substr(nameStart);
        extension = {};
    }
    // A name already as long as the folder takes gives up the end of its stem to the mark.
    if (stem.size() + mark.size() + extension.size() > maxBytes &&
        mark.size() + extension.size() < maxBytes) {
        stem = CutUtf8(stem, maxBytes - mark.size() - extension.size());
    }
    return std::string(path.substr(0, nameStart)) + std::string(stem) + mark +
           std::string(extension);
}

}  // namespace engine::session
