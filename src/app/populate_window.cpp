/*
 * Builds a small frameless, non-modal tool window saying list items are being populated, with a
 * Cancel button. The button and Escape only emit cancelled() and do not close the window, so it
 * stays up until its owner ends the listing. ShowOverParent sizes a window to its contents and
 * centres it on its parent before showing it.
 */
#include "app/populate_window.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

CPopulate::CPopulate(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), m_cancel(new QPushButton("Cancel", this)) {
    setObjectName("populateWindow");
    setModal(false);
    setFrameStyle();
    auto* text = new QLabel("Populating List Items, Please wait....", this);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CPopulate::cancelled);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 12);
    layout->addWidget(text);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
}

void CPopulate::setFrameStyle() {
    setStyleSheet("#populateWindow { border: 1px solid #7a8ca0; background: #f4f7fb; }");
}

void ShowOverParent(QWidget* window) {
    window->adjustSize();
    if (QWidget* over = window->parentWidget()) {
        const QPoint centre = over->mapToGlobal(over->rect().center());
        // Moves by the gap between the two centres, so the window's centre lands on the parent's
        // centre in global coordinates.
        window->move(centre - window->rect().center());
    }
    window->show();
    window->raise();
}

void CPopulate::showOverParent() {
    ShowOverParent(this);
}

void CPopulate::reject() {
    // Escape cancels the listing; the window goes when the listing has ended.
    emit cancelled();
}

}  // namespace app
