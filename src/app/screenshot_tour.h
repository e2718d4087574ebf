#pragma once

#include <QString>

namespace app {

class Application;

// Saves "launcher.png", then opens Basic Search, selects the first partition of the last disk
// (the image given last) and saves "basic-search-drive-page.png" into `folder`, then the scan
// page mid-scan, the results page, the "Saving Files..." window and the Replace dialog as
// "basic-search-*.png"; then leaves with exit code 0, or 1 when a picture could not be written.
void RunScreenshotTour(Application& app, const QString& folder);

}  // namespace app
