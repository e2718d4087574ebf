/*
 * Builds a framed panel with a title and description stacked on the left and a "Go" button on the
 * right. The button's clicked signal is forwarded as the panel's goClicked. The text column takes
 * the spare width, so the button keeps its minimum size.
 */
#include "widgets/mode_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace widgets {

ModePanel::ModePanel(const QString& title, const QString& description, QWidget* parent)
    : QFrame(parent),
      m_title(new QLabel(title, this)),
      m_description(new QLabel(description, this)),
      m_go(new QPushButton(tr("Go"), this)) {
    // The object name lets the style sheet's #modePanel selector style only this frame, not the
    // labels and button inside it.
    setObjectName("modePanel");
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(
        "#modePanel { background: #ffffff; border: 1px solid #c9d3df; "
        "border-radius: 6px; }");

    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setStyleSheet("color: #1f5fa8;");
    m_description->setWordWrap(true);
    m_description->setStyleSheet("color: #3b4450;");

    m_go->setMinimumWidth(96);
    m_go->setMinimumHeight(34);
    m_go->setCursor(Qt::PointingHandCursor);
    QFont goFont = m_go->font();
    goFont.setBold(true);
    m_go->setFont(goFont);
    // Connects signal to signal, so goClicked fires on each click of the button.
    connect(m_go, &QPushButton::clicked, this, &ModePanel::goClicked);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_title);
    texts->addWidget(m_description);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(18);
    // A stretch of 1 gives every extra pixel of width to the texts, not to the button.
    row->addLayout(texts, 1);
    row->addWidget(m_go, 0, Qt::AlignVCenter);
}

}  // namespace widgets
