/*
 * Builds the modeless, frameless wait box shown while a folder is listed. Its Cancel button and
 * the Escape key both raise cancelled(). ShowOverParent centres any window over its parent on
 * screen and brings it to the front.
 */
#include "app/listing_wait_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

ListingWaitDialog::ListingWaitDialog(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint),
      m_cancel(new QPushButton("Cancel", this)) {
    setObjectName("listingWaitDialog");
    setModal(false);
    setFrameStyle();
    auto* text = new QLabel("Populating List Items, Please wait....", this);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &ListingWaitDialog::cancelled);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 12);
    layout->addWidget(text);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
}

void ListingWaitDialog::setFrameStyle() {
    setStyleSheet("#listingWaitDialog { border: 1px solid #7a8ca0; background: #f4f7fb; }");
}

void ShowOverParent(QWidget* window) {
    window->adjustSize();
    // With no parent the window keeps its own position. adjustSize runs first so that the centring
    // uses the window's final size.
    if (QWidget* over = window->parentWidget()) {
        const QPoint centre = over->mapToGlobal(over->rect().center());
        window->move(centre - window->rect().center());
    }
    window->show();
    window->raise();
}

void ListingWaitDialog::showOverParent() {
    ShowOverParent(this);
}

void ListingWaitDialog::reject() {
    // Escape cancels the listing; the window goes when the listing has ended.
    emit cancelled();
}

}  // namespace app
