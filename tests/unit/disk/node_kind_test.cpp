/*
 * Checks the two-way mapping between NodeKind values and their texts: each kind's text reads back
 * as that kind, and NodeKind::None has the empty text. Any text that differs from a known one by
 * case, a trailing space, a missing word or a trailing NUL reads as NodeKind::None.
 */
#include "disk/node_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::disk {
namespace {

// Logs written earlier hold these texts: a changed one would no longer read back as its kind.
TEST(NodeKind, EachKindHasTheTextOfTheLogAndReadsBack) {
    const struct {
        NodeKind kind;
        const char* text;
    } rows[] = {
        {NodeKind::MyComputer, "My Computer"},
        {NodeKind::PhysicalDrives, "Physical Drives"},
        {NodeKind::LogicalDrives, "Logical Drives"},
        {NodeKind::HardDisk, "Hard Disk"},
        {NodeKind::Partition, "part"},
        {NodeKind::Logical, "Logical"},
        {NodeKind::Recognised, "Recognised"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(NodeKindText(r.kind), r.text);
        EXPECT_EQ(NodeKindFromText(r.text), r.kind);
    }
    EXPECT_EQ(NodeKindText(NodeKind::None), "");
}

TEST(NodeKind, TextsOfNoKindReadAsNone) {
    for (const std::string text : {"", "Part", "part ", "Logical Drive", "PART"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NodeKindFromText(text), NodeKind::None);
    }
    // The length-5 string keeps the trailing NUL, so the match has to compare the whole length
    // rather than stop at the first zero byte.
    EXPECT_EQ(NodeKindFromText(std::string("part\0", 5)), NodeKind::None);
}

}  // namespace
}  // namespace engine::disk
