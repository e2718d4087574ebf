#pragma once

#include <string_view>

namespace engine::disk {

// What a node of the drive tree stands for. The drive tree sets it when a node is selected; the
// recovery log keeps it as text.
enum class NodeKind {
    None,  // nothing selected yet
    MyComputer,
    PhysicalDrives,
    LogicalDrives,
    HardDisk,
    Partition,
    Logical,
    Recognised,
};

// The text a recovery log holds for `kind`: "My Computer", "Physical Drives", "Logical
// Drives", "Hard Disk", "part", "Logical", "Recognised"; empty for None.
std::string_view NodeKindText(NodeKind kind);
// The inverse of NodeKindText; None for any other text.
NodeKind NodeKindFromText(std::string_view text);

}  // namespace engine::disk
