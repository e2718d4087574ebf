#pragma once

#include <QDialog>
#include <QString>

#include "session/file_saver.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace app {

// The question asked when a file of the name being saved is already in the destination. The
// first field shows the existing file, the second a free name the user may change.
class ReplaceFileDialog : public QDialog {
    Q_OBJECT
public:
    ReplaceFileDialog(const QString& existingPath, const QString& proposedPath, QWidget* parent);

    // The answer given; closing the window skips this one file.
    engine::session::CollisionReply reply() const { return m_reply; }

    QLineEdit* newNameField() const { return m_newName; }
    QCheckBox* applyToAllBox() const { return m_applyToAll; }
    QPushButton* button(const QString& text) const;
    void reject() override;

private:
    void answer(engine::session::CollisionAnswer one, engine::session::CollisionAnswer all,
                bool cancel);

    QLineEdit* m_existing;
    QLineEdit* m_newName;
    QCheckBox* m_applyToAll;
    engine::session::CollisionReply m_reply;
};

}  // namespace app
