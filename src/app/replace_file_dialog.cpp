/*
 * Builds the dialog shown when a file being saved collides with an existing one: a read-only field
 * with the existing path, an editable proposed name, an apply-to-all box and four answer buttons.
 * Each button passes its pair of answers to answer(), which picks the all-files form when the box
 * is checked, fills the CollisionReply and accepts. Closing the window goes through reject() and
 * leaves a plain Skip.
 */
#include "app/replace_file_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/plain_label.h"

namespace app {

using engine::session::CollisionAnswer;

ReplaceFileDialog::ReplaceFileDialog(const QString& existingPath, const QString& proposedPath,
                                     QWidget* parent)
    : QDialog(parent),
      m_existing(new QLineEdit(existingPath, this)),
      m_newName(new QLineEdit(proposedPath, this)),
      m_applyToAll(new QCheckBox("Apply the answer to all the files", this)) {
    setWindowTitle("Information");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("replaceDialog");
    m_existing->setReadOnly(true);
    auto* fields = new QGridLayout;
    fields->addWidget(PlainLabel(this, "File Name            :"), 0, 0);
    fields->addWidget(m_existing, 0, 1);
    fields->addWidget(PlainLabel(this, "New File Name    :"), 1, 0);
    fields->addWidget(m_newName, 1, 1);
    fields->setColumnStretch(1, 1);

    // Each button carries the answer for this file, the answer for all files and whether it ends
    // the operation; the entry is copied into the button's lambda because the array is local to
    // the constructor.
    struct Choice {
        const char* text;
        CollisionAnswer one, all;
        bool cancel;
    };
    const Choice choices[] = {
        {"Overwrite", CollisionAnswer::Overwrite, CollisionAnswer::OverwriteAll, false},
        {"Rename", CollisionAnswer::Rename, CollisionAnswer::RenameAll, false},
        {"Skip", CollisionAnswer::Skip, CollisionAnswer::SkipAll, false},
        // "Cancel" skips this file and ends the whole operation.
        {"Cancel", CollisionAnswer::SkipAll, CollisionAnswer::SkipAll, true},
    };
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (const Choice& c : choices) {
        auto* b = new QPushButton(c.text, this);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, c] { answer(c.one, c.all, c.cancel); });
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 12);
    layout->addLayout(fields);
    layout->addWidget(m_applyToAll);
    layout->addLayout(buttons);
    setMinimumWidth(560);
    // Skip until a button is pressed, so a reply read before any answer passes over the file.
    m_reply.answer = CollisionAnswer::Skip;
}

// Finds an answer button by its label among the dialog's children; nullptr when no button has that
// text.
QPushButton* ReplaceFileDialog::button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

void ReplaceFileDialog::answer(CollisionAnswer one, CollisionAnswer all, bool cancel) {
    // E.g. Rename with the box checked gives RenameAll, so no path is taken below. renamedPath is
    // cleared first so a name from an earlier answer never lingers.
    m_reply.answer = m_applyToAll->isChecked() ? all : one;
    m_reply.cancel = cancel;
    m_reply.renamedPath.clear();
    if (m_reply.answer == CollisionAnswer::Rename) {
        // Only a name the user typed himself; an automatic rename picks the next free one.
        m_reply.renamedPath = m_newName->text().toStdString();
    }
    accept();
}

void ReplaceFileDialog::reject() {
    // Closing the window passes over this file and goes on with the others.
    m_reply = {};
    m_reply.answer = CollisionAnswer::Skip;
    QDialog::reject();
}

}  // namespace app
