#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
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
    // "Keep the save's own times": saved files keep the time they are written rather than
    // the times the source gives them.
    QCheckBox* keepSaveTimesBox() const { return m_keepSaveTimes; }

private:
    QLabel* m_text;
    QPushButton* m_continue;
    QCheckBox* m_keepSaveTimes;
};

}  // namespace app
