/*
 * Converts drive-tree node kinds to and from the text that a recovery log keeps.
 */
#include "disk/node_kind.h"

namespace engine::disk {

std::string_view NodeKindText(NodeKind kind) {
    switch (kind) {
        case NodeKind::MyComputer:
            return "My Computer";
        case NodeKind::PhysicalDrives:
            return "Physical Drives";
        case NodeKind::LogicalDrives:
            return "Logical Drives";
        case NodeKind::HardDisk:
            return "Hard Disk";
        case NodeKind::Partition:
            return "part";
        case NodeKind::Logical:
            return "Logical";
        case NodeKind::Recognised:
            return "Recognised";
        case NodeKind::None:
            break;
    }
    // None, and any value outside the enum, gives empty text.
    return {};
}

NodeKind NodeKindFromText(std::string_view text) {
    // None is left out of this list, so empty text maps to None only through the fallback. A new
    // kind must be added here as well as to the switch.
    for (const NodeKind kind :
         {NodeKind::MyComputer, NodeKind::PhysicalDrives, NodeKind::LogicalDrives,
          NodeKind::HardDisk, NodeKind::Partition, NodeKind::Logical, NodeKind::Recognised}) {
        if (text == NodeKindText(kind)) {
            return kind;
        }
    }
    return NodeKind::None;
}

}  // namespace engine::disk
