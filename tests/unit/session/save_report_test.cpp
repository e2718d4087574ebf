/*
 * Checks how CarvedReportRow turns one carved file into a report row. The status text and the
 * written byte count depend on the file's unreadable-sector count and its write error. The path,
 * first sector and byte run are copied from the file. Three cases cover a whole file, one with
 * unreadable holes, and one whose write failed.
 */
#include "session/save_report.h"

#include <gtest/gtest.h>

#include <string>

#include "carving/carve_pass.h"

namespace {

using engine::carving::CarvedFile;
using engine::carving::CarvePassKind;
using engine::session::CarvedReportRow;

TEST(CarvedReportRow, StatusSaysWhatBecameOfTheFile) {
    struct Case {
        const char* why;
        std::uint64_t unreadable;
        std::uint64_t firstUnreadable;
        const char* writeError;
        const char* status;
        std::uint64_t written;
    };
    // Written is the file's 4096 bytes unless a write error is set, when it is 0. The status
    // quotes the unreadable count and the first unreadable sector, or else the error text.
    const Case cases[] = {
        {"whole", 0, 0, "", "complete", 4096},
        {"holes read as zeros", 3, 1234, "", "incomplete: 3 unreadable sectors from 1234", 4096},
        {"not written", 0, 0, "No space left on device", "not written: No space left on device", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CarvedFile file;
        file.pass = CarvePassKind::General;
        file.name = "JPG00001.JPG";
        file.relativePath = "out/JPG00001.JPG";
        file.firstSector = 100;
        file.bytes = 4096;
        file.unreadableSectors = c.unreadable;
        file.firstUnreadableSector = c.firstUnreadable;
        file.writeError = c.writeError;
        const auto row = CarvedReportRow(file);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.written, c.written);
        EXPECT_EQ(row.destPath, "out/JPG00001.JPG");
        ASSERT_EQ(row.byteRuns.size(), 1u);
        // The single byte run starts at the first sector counted in bytes: 100 × 512 = 51200.
        EXPECT_EQ(row.byteRuns[0].offset, 100u * 512);
        EXPECT_EQ(row.firstSector, 100u);
        // A carved file carries no deleted flag, so the row leaves it unset.
        EXPECT_FALSE(row.deleted.has_value());
    }
}

}  // namespace
