#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace widgets {

// One framed panel of the launcher: a coloured title, a line or two of description and a
// "Go" button on the right.
class ModePanel : public QFrame {
    Q_OBJECT
public:
    ModePanel(const QString& title, const QString& description, QWidget* parent = nullptr);

    QPushButton* goButton() const { return m_go; }

signals:
    void goClicked();

private:
    QLabel* m_title;
    QLabel* m_description;
    QPushButton* m_go;
};

}  // namespace widgets
