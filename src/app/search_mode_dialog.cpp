/*
 * Builds the dialog that asks whether to search for partitions in Standard or Advanced mode, and
 * turns the answer into a DiskSearchMode. Ask() runs it modally and gives nullopt unless Continue
 * was pressed.
 */
#include "app/search_mode_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/plain_label.h"

namespace app {

SearchModeDialog::SearchModeDialog(QWidget* parent)
    : QDialog(parent),
      m_standard(new QRadioButton("Standard Mode", this)),
      m_advanced(new QRadioButton("Advanced Mode", this)),
      m_explanation(new QLabel(this)),
      m_continue(new QPushButton("Continue", this)),
      m_cancel(new QPushButton("Cancel", this)) {
    setWindowTitle("Velantrix NTFS Recovery");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setObjectName("searchModeDialog");
    auto* question = PlainLabel(this, kSearchModeQuestion);
    QFont bold = question->font();
    bold.setWeight(QFont::DemiBold);
    question->setFont(bold);
    // Both radio buttons share this parent and are auto-exclusive, so checking Advanced unchecks
    // Standard.
    m_standard->setChecked(true);
    m_explanation->setTextFormat(Qt::PlainText);
    m_explanation->setWordWrap(true);
    // Plain text, so nothing in the texts is read as markup. Both explanations show together, one
    // blank line apart.
    m_explanation->setText(QString(kStandardModeText) + "\n\n" + kAdvancedModeText);
    // Continue is the default button, so Enter continues.
    m_continue->setDefault(true);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_continue);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    layout->addWidget(question);
    layout->addWidget(m_standard);
    layout->addWidget(m_advanced);
    layout->addWidget(m_explanation);
    layout->addLayout(buttons);
    setMinimumWidth(480);
}

std::optional<engine::partition::DiskSearchMode> SearchModeDialog::Ask(QWidget* parent) {
    SearchModeDialog dialog(parent);
    // Cancel, Escape and the close button all reject, which gives nullopt.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.mode();
}

engine::partition::DiskSearchMode SearchModeDialog::mode() const {
    // Anything other than Advanced counts as Standard.
    return m_advanced->isChecked() ? engine::partition::DiskSearchMode::Advanced
                                   : engine::partition::DiskSearchMode::Standard;
}

QString SearchModeDialog::explanation() const {
    return m_explanation->text();
}

}  // namespace app
