/*
 * Table test pinning the exact text FormatSize gives around each unit boundary, from zero up to
 * the largest std::uint64_t.
 */
#include "base/format_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace engine::base {
namespace {

TEST(FormatSize, RoundsAtEveryUnitAndNeverWraps) {
    // 1048575 staying "1024.00 KB" shows rounding never lifts a value into the next unit, and the
    // maximum giving " 16.00 EB" shows the top value does not wrap.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 Byte"},
        {1023, "1023 Byte"},
        {1024, "  1.00 KB"},
        {1536, "  1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "  1.00 MB"},
        {64ull << 20, " 64.00 MB"},
        // 488386584 KiB, then 476940 MiB after rounding.
        {500107862016ull, "465.76 GB"},
        {3ull << 40, "  3.00 TB"},
        {std::numeric_limits<std::uint64_t>::max(), " 16.00 EB"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        EXPECT_EQ(FormatSize(r.bytes), r.text);
    }
}

}  // namespace
}  // namespace engine::base
