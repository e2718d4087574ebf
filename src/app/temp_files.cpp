#include "app/temp_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace app {

QString CreatePrivateTempFolder() {
    QTemporaryDir dir(QDir::tempPath() + "/velantrix-XXXXXX");
    if (!dir.isValid()) {
        return {};
    }
    dir.setAutoRemove(false);
    return dir.path();
}

void RemoveTempFiles(const QString& folder) {
    if (folder.isEmpty()) {
        return;
    }
    QDir dir(folder);
    // Not following symbolic links: a link named "TQX..." is removed itself, never its target.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith('.') || !name.contains("TQX")) {
            continue;
        }
        dir.remove(name);
    }
}

}  // namespace app
