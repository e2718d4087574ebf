#pragma once

#include <QIcon>

namespace widgets {

// The four pictures of a drive tree, by the index the tree model gives each node:
// 0 computer, 1 logical-drives branch, 2 partition or volume, 3 disk. Painted here so that
// the tree looks the same whatever icon theme the desktop has.
QIcon DriveTreeIcon(int index);

}  // namespace widgets
