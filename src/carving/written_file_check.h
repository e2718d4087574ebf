#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "carving/format_end.h"

namespace engine::carving {

// SHA-256 of bytes handed over in order, as they are written: no second read of the file.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::span<const std::byte> bytes);
    // The digest as 64 lower-case hex digits; empty when the library failed (never a made-up
    // value). The stream is spent afterwards.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_failed = false;
};

// What a file's own structure says about the bytes written.
enum class StructureVerdict : std::uint8_t {
    Ok,         // the format's end was reached within the file
    Truncated,  // the file ends before its format does
    Damaged,    // its structure or a checksum is wrong
    Unchecked,  // no reader for its type
};

struct StructureCheck {
    StructureVerdict verdict = StructureVerdict::Unchecked;
    std::uint64_t formatEnd = 0;  // where the format ends, when Ok
    std::uint64_t length = 0;     // bytes of the file

    // "ok", "truncated", "damaged" or "unchecked", and for an ok file with bytes after its
    // format's end ": N bytes follow its end".
    std::string text() const;
};

// Judges a file of `length` bytes from the end reader that read them (null: no reader) and
// the end it found, either while reading or at the end.
StructureCheck JudgeStructure(const FormatEnd* reader, std::optional<std::uint64_t> end,
                              std::uint64_t length);

// The end reader of a file's type, fed its bytes as they are written.
class FileStructureCheck {
public:
    // `extension` in any case, with or without its dot; also a file name.
    explicit FileStructureCheck(std::string_view nameOrExtension);
    void feed(std::span<const std::byte> bytes);
    StructureCheck finish(std::uint64_t length);

private:
    std::unique_ptr<FormatEnd> m_reader;
    std::optional<std::uint64_t> m_end;
    std::uint64_t m_fed = 0;
};

}  // namespace engine::carving
