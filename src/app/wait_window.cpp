/*
 * Builds the three fixed-size dialogs shown while the program loads or is busy: a dialog whose bar
 * is moved from outside through step(), a plain text dialog, and a splash with title, version and
 * loading text. Each dialog has a title bar but no system buttons. Each lays out bold, centred
 * labels made by one shared helper.
 */
#include "app/wait_window.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace app {
namespace {

// Bar units added per step(); with the range of 0 to 100, a full sweep takes 50 steps.
constexpr int kWaitStep = 2;

// Makes a label owned by `parent`, centred and bold, so the dialog frees it along with itself.
QLabel* WaitText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

WaitWindow::WaitWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_bar(new QProgressBar(this)) {
    setWindowTitle("Velantrix NTFS Recovery");
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(WaitText("Loading required information. Please wait...", this));
    layout->addWidget(m_bar);
    setFixedSize(380, 110);
}

// Wraps rather than clamps. From 98 the next value is 100. From 100 it would be 102, which is past
// the maximum, so the bar goes back to 0.
void WaitWindow::step() {
    const int next = m_bar->value() + kWaitStep;
    m_bar->setValue(next > m_bar->maximum() ? m_bar->minimum() : next);
}

int WaitWindow::value() const {
    return m_bar->value();
}

BusyWindow::BusyWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Velantrix NTFS Recovery");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(WaitText("It may take a while, Please wait...", this));
    setFixedSize(320, 80);
}

SplashWindow::SplashWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Velantrix NTFS Recovery");
    setObjectName("splash");
    auto* title = WaitText("Velantrix NTFS Recovery", this);
    QFont font = title->font();
    // Sets the title text to 1.6 times the label's own point size and keeps the bold set by
    // WaitText.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    title->setFont(font);
    title->setStyleSheet("color: #1d4f8c;");
    auto* version = new QLabel("Version " + QApplication::applicationVersion(), this);
    version->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 22);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addSpacing(8);
    layout->addWidget(WaitText(kSplashText, this));
    setFixedSize(420, 170);
}

}  // namespace app
