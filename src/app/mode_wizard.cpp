/*
 * Base dialog for the mode windows: a stacked widget holds the drive page and the scan page, with
 * Back and Next below. Next on the drive page calls the subclass's nextOnDrivePage, which fills
 * the scan page through startScan and counts the start. Back returns from the scan page to the
 * drive page or, when nothing was started, closes the window to the launcher. Any other close,
 * Escape included, becomes the program's exit question.
 */
#include "app/mode_wizard.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/drive_page.h"
#include "app/korvath_app.h"

namespace app {

// Every widget is parented to the dialog or the scan page, so Qt deletes them with it.
ModeWizard::ModeWizard(CKorvathApp& app, Mode mode, QWidget* parent)
    : QDialog(parent),
      m_app(app),
      m_mode(mode),
      m_pages(new QStackedWidget(this)),
      m_drivePage(new DrivePage(app, mode, this)),
      m_scanPage(new QWidget(this)),
      m_scanRange(new QLabel(m_scanPage)),
      m_scanDetails(new QLabel(m_scanPage)),
      m_back(new QPushButton("Back", this)),
      m_next(new QPushButton("Next", this)) {
    setWindowTitle("Velantrix NTFS Recovery");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    setObjectName("modeWindow");

    auto* heading = new QLabel(QString::fromStdString(ModeName(mode)), this);
    QFont headingFont = heading->font();
    // The heading is one and a half times the default size.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setStyleSheet("color: #1f5fa8;");

    // Until the scan itself is built in, the scan page says what would be scanned.
    auto* searching = new QLabel("Searching from sectors", m_scanPage);
    QFont bold = searching->font();
    bold.setBold(true);
    searching->setFont(bold);
    // Selectable so the user can copy the drive details.
    m_scanDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scanLayout = new QVBoxLayout(m_scanPage);
    scanLayout->addWidget(searching);
    scanLayout->addWidget(m_scanRange);
    scanLayout->addWidget(m_scanDetails);
    scanLayout->addStretch(1);

    m_pages->addWidget(m_drivePage);
    m_pages->addWidget(m_scanPage);

    for (QPushButton* b : {m_back, m_next}) {
        // Without autoDefault, pressing Enter in the dialog does not click Back or Next.
        b->setAutoDefault(false);
        b->setMinimumSize(104, 32);
    }
    connect(m_back, &QPushButton::clicked, this, &ModeWizard::back);
    connect(m_next, &QPushButton::clicked, this, &ModeWizard::next);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->addWidget(heading);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
    resize(900, 600);
}

ModeWizard::Page ModeWizard::page() const {
    // Any page other than the drive page reports Scan.
    return m_pages->currentWidget() == m_drivePage ? Page::Drive : Page::Scan;
}

QString ModeWizard::scanSummary() const {
    return m_scanRange->text() + "\n" + m_scanDetails->text();
}

void ModeWizard::openWindow() {
    show();
    // Emitted before the tree is built, so the launcher hides first.
    emit opened();
    m_drivePage->refreshTree();
}

void ModeWizard::next() {
    // Next does nothing off the drive page.
    if (page() == Page::Drive) {
        nextOnDrivePage();
    }
}

void ModeWizard::startScan() {
    const SearchParameters& search = m_app.state().search;
    // For example, sectors 0 to 2047 show as "0 to 2047".
    m_scanRange->setText(QString("%1 to %2").arg(search.startSector).arg(search.endSector));
    m_scanDetails->setText(
        QString("Drive: %1\nFile system: %2\nPartition base sector: %3\nDrive end sector: %4")
            .arg(QString::fromStdString(search.devicePath),
                 QString::fromStdString(search.fileSystem))
            .arg(search.baseSector)
            .arg(search.driveEndSector));
    m_pages->setCurrentWidget(m_scanPage);
    // Next stays off on the scan page until Back re-enables it.
    m_next->setEnabled(false);
    ++m_scanStartedCount;
}

void ModeWizard::back() {
    // A started scan means Back returns to the drive page and resets the count.
    if (m_scanStartedCount != 0) {
        // Back from the scan or results: the drive page again, nothing scanned.
        m_scanStartedCount = 0;
        m_pages->setCurrentWidget(m_drivePage);
        m_next->setEnabled(true);
        m_drivePage->selectRoot();
        return;
    }
    // The flag must be set before close(), so closeEvent accepts instead of asking.
    m_closingToLauncher = true;
    close();
    emit closedToLauncher();
}

void ModeWizard::closeEvent(QCloseEvent* event) {
    if (m_closingToLauncher) {
        event->accept();
        return;
    }
    // The window stays open; only a yes to askExit quits the program.
    event->ignore();
    if (m_app.askExit()) {
        m_app.quit(0);
    }
}

void ModeWizard::reject() {
    // Escape asks the same question as the close button instead of dropping the window.
    close();
}

}  // namespace app
