#pragma once

#include <QDialog>
#include <QString>

#include "app/app_state.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace app {

class CKorvathApp;
class DrivePage;

// The page flow every mode window shares: the drive page, where the user picks what to scan,
// then the scan page and the results page. Back on the drive page closes the window and
// brings the launcher back; closing the window asks whether to leave the program.
class ModeWizard : public QDialog {
    Q_OBJECT
public:
    enum class Page { Drive, Scan, Results };

    ModeWizard(CKorvathApp& app, Mode mode, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    Page page() const;
    // 0 on the drive page; Next adds 1.
    int scanStartedCount() const { return m_scanStartedCount; }
    DrivePage* drivePage() const { return m_drivePage; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* backButton() const { return m_back; }
    // What the scan page says will be scanned.
    QString scanSummary() const;

    // Shows the window and builds its drive tree.
    void openWindow();

signals:
    // The window is up: the launcher hides and stops its wait window.
    void opened();
    // Back on the drive page closed the window; the launcher comes back.
    void closedToLauncher();

public slots:
    void next();
    void back();

protected:
    // Next on the drive page: checks the selection and, when it is fit to scan, stores the
    // search parameters and calls startScan().
    virtual void nextOnDrivePage() = 0;
    // Switches to the scan page for the stored search parameters.
    void startScan();

    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    CKorvathApp& m_app;

private:
    Mode m_mode;
    int m_scanStartedCount = 0;
    bool m_closingToLauncher = false;
    QStackedWidget* m_pages;
    DrivePage* m_drivePage;
    QWidget* m_scanPage;
    QLabel* m_scanRange;
    QLabel* m_scanDetails;
    QPushButton* m_back;
    QPushButton* m_next;
};

}  // namespace app
