#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace engine::platform {

// What one positioned read achieved.
struct ReadOutcome {
    std::size_t bytesRead = 0;  // bytes placed at the start of the buffer
    int errnum = 0;             // errno of the failed call, 0 when none failed
    bool endOfFile = false;     // the source ended before the buffer was full
};

// Repeats a pread-like call until the buffer is full, the source ends (a read of 0 bytes) or a
// call fails. Short counts are normal for block devices and must never be taken as the end.
// EINTR is retried; any other error stops with the byte offset reached so far.
template <typename PreadFn>
ReadOutcome ReadFully(PreadFn&& pread, std::uint64_t offset, std::span<std::byte> buffer) {
    ReadOutcome out;
    while (out.bytesRead < buffer.size()) {
        const auto rest = buffer.subspan(out.bytesRead);
        const long got = pread(rest.data(), rest.size(), offset + out.bytesRead);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            out.errnum = errno != 0 ? errno : EIO;
            return out;
        }
        if (got == 0) {
            out.endOfFile = true;
            return out;
        }
        out.bytesRead += static_cast<std::size_t>(got);
    }
    return out;
}

}  // namespace engine::platform
