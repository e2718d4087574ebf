#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace app {

// The notice read before a destination is chosen: why the destination must be another drive,
// and "Continue...".
class DestinationNoticeDialog : public QDialog {
    Q_OBJECT
public:
    explicit DestinationNoticeDialog(QWidget* parent);
    QPushButton* continueButton() const { return m_continue; }
    QString text() const;

private:
    QLabel* m_text;
    QPushButton* m_continue;
};

}  // namespace app
