/*
 * Builds the modal question shown when the device being carved stops answering, with its two
 * buttons labelled from the carving engine's button list. Each button stores its answer index in
 * m_answer before accepting the dialog. Retry stores RetryAlways instead when the apply box is
 * checked.
 */
#include "app/media_removed_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "carving/carve_pass.h"

namespace app {

namespace {

using engine::carving::kMediaRemovedButtons;
using engine::carving::MediaRemovedAnswer;

// The answer enum's numeric value is used directly as the index into kMediaRemovedButtons.
constexpr std::size_t Index(MediaRemovedAnswer answer) {
    return static_cast<std::size_t>(answer);
}

}  // namespace

// m_answer starts at the size of the button list, one past its last index, and a reject leaves it
// there.
MediaRemovedDialog::MediaRemovedDialog(QWidget* parent)
    : QDialog(parent),
      m_cancel(new QPushButton(QString::fromStdString(kMediaRemovedButtons[0]), this)),
      m_retry(new QPushButton(QString::fromStdString(kMediaRemovedButtons[1]), this)),
      m_apply(new QCheckBox("Apply this action until the searching completes", this)),
      m_answer(kMediaRemovedButtons.size()) {
    setObjectName("mediaRemovedDialog");
    setWindowTitle("Message");
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    auto* text = new QLabel(engine::carving::kMediaRemovedText, this);
    text->setTextFormat(Qt::PlainText);
    auto* message = new QHBoxLayout;
    message->addWidget(icon, 0, Qt::AlignTop);
    message->addWidget(text, 1);

    // Neither button is the default: Enter must not pick an answer the user did not read.
    m_cancel->setAutoDefault(false);
    m_retry->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_retry);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(message);
    layout->addWidget(m_apply);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_answer = Index(MediaRemovedAnswer::Cancel);
        accept();
    });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // The box is read only at the moment Retry is clicked; checking it without then pressing
        // Retry changes no answer.
        m_answer = Index(m_apply->isChecked() ? MediaRemovedAnswer::RetryAlways
                                              : MediaRemovedAnswer::Retry);
        accept();
    });
    // Escape and the close button reject, leaving the answer past the list.
}

}  // namespace app
