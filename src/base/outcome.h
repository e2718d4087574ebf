#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace engine::base {

// How a step over on-disk data ended, kept apart as the user must read them: it worked; the
// bytes are not this file system at all; they are this file system but damaged (at `sector`);
// the source could not be read (at `sector`); or the user stopped it. `text` says what exactly,
// and where, for the message.
struct Outcome {
    enum class Kind : std::uint8_t { Ok, NotThisFileSystem, Damaged, ReadFailed, Stopped };

    Kind kind = Kind::Ok;
    std::uint64_t sector = 0;
    std::string text;

    static Outcome ok() { return {}; }
    static Outcome notThisFileSystem(std::string text) {
        return {Kind::NotThisFileSystem, 0, std::move(text)};
    }
    static Outcome damaged(std::uint64_t sector, std::string text) {
        return {Kind::Damaged, sector, std::move(text)};
    }
    static Outcome readFailed(std::uint64_t sector, std::string text) {
        return {Kind::ReadFailed, sector, std::move(text)};
    }
    static Outcome stopped() { return {Kind::Stopped, 0, {}}; }

    explicit operator bool() const { return kind == Kind::Ok; }
};

}  // namespace engine::base
