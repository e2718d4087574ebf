#pragma once

#include <QDialog>

class QPushButton;

namespace app {

// "Populating List Items, Please wait...." with "Cancel", in front of the mode window while a
// folder is being listed. Modeless: the window stays live and refuses what must wait.
class ListingWaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit ListingWaitDialog(QWidget* parent);

    // Shows it centred over its parent, in front.
    void showOverParent();

signals:
    void cancelled();

protected:
    void reject() override;

private:
    void setFrameStyle();

    QPushButton* m_cancel;
};

// Shows the modeless `window` centred over its parent window, in front.
void ShowOverParent(QWidget* window);

}  // namespace app
