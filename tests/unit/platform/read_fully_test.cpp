#include "platform/read_fully.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace engine::platform {
namespace {

// A source that answers each call with the next scripted step: a byte count to deliver
// (capped by what was asked), 0 for the end, or -errno for a failure.
struct ScriptedSource {
    std::vector<long> steps;
    std::size_t next = 0;
    std::vector<std::uint64_t> offsets;

    long operator()(void* data, std::size_t count, std::uint64_t offset) {
        offsets.push_back(offset);
        const long step = next < steps.size() ? steps[next++] : 0;
        if (step < 0) {
            errno = static_cast<int>(-step);
            return -1;
        }
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(step), count);
        std::memset(data, 0x5A, n);
        return static_cast<long>(n);
    }
};

TEST(ReadFully, RepeatsShortCountsAndStopsOnlyAtTheEndOrAnError) {
    const struct {
        const char* why;
        std::vector<long> steps;
        std::size_t bytesRead;
        int errnum;
        bool endOfFile;
    } rows[] = {
        {"whole at once", {4096}, 4096, 0, false},
        {"short counts add up", {512, 1000, 2584}, 4096, 0, false},
        {"interrupted call retried", {1024, -EINTR, 3072}, 4096, 0, false},
        {"end of the source", {1536, 0}, 1536, 0, true},
        {"bad sector after two good ones", {1024, -EIO}, 1024, EIO, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        ScriptedSource source{r.steps, 0, {}};
        std::vector<std::byte> buffer(4096);
        const ReadOutcome got = ReadFully(source, 1'000'000, buffer);
        EXPECT_EQ(got.bytesRead, r.bytesRead);
        EXPECT_EQ(got.errnum, r.errnum);
        EXPECT_EQ(got.endOfFile, r.endOfFile);
        // Each call continues where the previous one stopped.
        std::uint64_t expected = 1'000'000;
        for (std::size_t i = 0; i < source.offsets.size(); ++i) {
            EXPECT_EQ(source.offsets[i], expected);
            const long step = i < r.steps.size() ? r.steps[i] : 0;
            expected += static_cast<std::uint64_t>(std::max(step, 0L));
        }
    }
}

}  // namespace
}  // namespace engine::platform
