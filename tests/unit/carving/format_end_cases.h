#pragma once
// What the tables of the format-end tests share: the samples made by real tools and a reader
// fed in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carving/format_end.h"

namespace engine::carving::cases {

// A sample made by a real tool (tests/fixtures/make-format-samples.sh).
inline std::string Sample(const std::string& name) {
    std::ifstream in(std::string(VELANTRIX_SOURCE_DIR) + "/tests/unit/carving/samples/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::byte> Bytes(const std::string& text) {
    std::vector<std::byte> out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[i] = static_cast<std::byte>(text[i]);
    }
    return out;
}

// The end read from `data` fed in pieces of `piece` bytes, or from atEnd() at its size.
inline std::optional<std::uint64_t> EndOf(const std::string& ext, const std::string& data,
                                          std::size_t piece) {
    auto end = MakeFormatEnd(ext);
    EXPECT_NE(end, nullptr) << ext;
    if (!end) {
        return std::nullopt;
    }
    const auto bytes = Bytes(data);
    std::optional<std::uint64_t> found;
    for (std::size_t at = 0; at < bytes.size() && !found; at += piece) {
        found = end->feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    return found ? found : end->atEnd(bytes.size());
}

inline std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

}  // namespace engine::carving::cases
