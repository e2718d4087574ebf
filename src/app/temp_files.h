#pragma once

#include <QString>

namespace app {

// A folder of this process's own inside the system's temporary folder, readable only by the
// user, for copies of files opened for viewing. Empty when it cannot be made.
QString CreatePrivateTempFolder();

// Deletes the files of `folder` whose names contain "TQX" (the program's own generated
// names); names beginning with "." and everything in subfolders are left alone.
void RemoveTempFiles(const QString& folder);

}  // namespace app
