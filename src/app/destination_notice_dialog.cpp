/*
 * Builds the notice shown before a destination is chosen: a bold heading, the numbered warnings as
 * wrapped plain text, a check box about saved files' times, and a default Continue button that
 * accepts the dialog. Callers reach the button and the check box through accessors, and text()
 * returns the warnings as shown.
 */
#include "app/destination_notice_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/plain_label.h"

namespace app {

DestinationNoticeDialog::DestinationNoticeDialog(QWidget* parent)
    : QDialog(parent),
      m_text(new QLabel(this)),
      m_continue(new QPushButton("Continue...", this)),
      m_keepSaveTimes(new QCheckBox("Keep the save's own times", this)) {
    setWindowTitle("Velantrix NTFS Recovery");
    // Removes the title bar's help button, which this dialog has no use for.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("saveNotice");
    auto* heading = PlainLabel(this,
                               "Please read this information carefully before selecting the "
                               "Destination path to save the recovered data.");
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    heading->setWordWrap(true);
    // Plain text, so the blank lines between the warnings are kept as written.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setText(
        "1. Please select only different drive to save the recovered data. Saving data in same "
        "drive/volume (from which you are trying to recover data) may cause overwriting and "
        "your data may be lost forever. \n\n"
        "2. You should have sufficient admin user access privileges of your Computer to run "
        "Software on it. (Only applicable, in case of such users who have multiple Windows "
        "user accounts in same Computer).\n\n"
        "3. You should have sufficient free disk space in Destination Drive that you select to "
        "save the recovered data. ");
    m_keepSaveTimes->setObjectName("keepSaveTimes");
    m_keepSaveTimes->setToolTip(
        "Saved files get the modification and access times the source records for them; "
        "check this to leave them with the time they are saved.");
    // As the default button, Continue is pressed by Enter.
    m_continue->setDefault(true);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(12);
    layout->addWidget(heading);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_keepSaveTimes);
    buttons->addStretch(1);
    buttons->addWidget(m_continue);
    layout->addLayout(buttons);
    setMinimumWidth(520);
}

QString DestinationNoticeDialog::text() const {
    return m_text->text();
}

}  // namespace app
