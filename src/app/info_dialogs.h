#pragma once

class QWidget;

namespace app {

// "About Us": the program's name, version and what it does.
void ShowAboutBox(QWidget* parent);

// "Need Help": how to go about a recovery, in a few steps.
void ShowHelpWindow(QWidget* parent);

}  // namespace app
