/*
 * Implements the engine's prompter with QMessageBox dialogs. Every prompt goes through
 * OnGuiThread, which runs the box directly on the GUI thread and otherwise posts it there with a
 * blocking queued call, so the calling worker waits for the answer. ask and offer both reduce to
 * askWithEscape, which maps the clicked button back to its index among the given labels.
 */
#include "app/qt_prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <algorithm>

namespace app {
namespace {

// The lambda captures by reference; the blocking connection holds the caller here until it has
// run. Result must be default-constructible, because it is filled in from the GUI thread.
template <typename F>
auto OnGuiThread(F f) {
    using Result = decltype(f());
    if (QThread::currentThread() == qApp->thread()) {
        return f();
    }
    Result result{};
    QMetaObject::invokeMethod(
        qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void QtPrompter::inform(std::string_view text) {
    OnGuiThread([&] {
        QMessageBox box(QMessageBox::Information, "Message", Text(text), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 0;
    });
}

std::size_t QtPrompter::ask(std::string_view text, std::span<const std::string> buttons) {
    // The last answer ("No", "Cancel", "OK, Go Back") is the one that changes nothing.
    return askWithEscape(text, buttons, buttons.empty() ? 0 : buttons.size() - 1);
}

std::size_t QtPrompter::askWithEscape(std::string_view text, std::span<const std::string> buttons,
                                      std::size_t escapeAnswer) {
    return OnGuiThread([&]() -> std::size_t {
        // Only the exact pair Yes, No in that order gets the standard buttons and the question
        // icon; any other labels become accept-role buttons in the given order.
        const bool yesNo = buttons.size() == 2 && buttons[0] == "Yes" && buttons[1] == "No";
        QMessageBox box(yesNo ? QMessageBox::Question : QMessageBox::Information, "Message",
                        Text(text), QMessageBox::NoButton, QApplication::activeWindow());
        // Messages quote names read from the disk: never taken for markup.
        box.setTextFormat(Qt::PlainText);
        std::vector<QAbstractButton*> made;
        if (yesNo) {
            made.push_back(box.addButton(QMessageBox::Yes));
            made.push_back(box.addButton(QMessageBox::No));
            box.setDefaultButton(QMessageBox::No);
        } else {
            for (const std::string& label : buttons) {
                made.push_back(
                    box.addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
            }
        }
        // Clamps an out-of-range escape index to the last button, e.g. escapeAnswer 5 with three
        // buttons gives 2; with no buttons it stays 0.
        const std::size_t escape = made.empty() ? 0 : std::min(escapeAnswer, made.size() - 1);
        if (!made.empty()) {
            // Escape and the window's close button click this one.
            box.setEscapeButton(made[escape]);
        }
        box.exec();
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (box.clickedButton() == made[i]) {
                return i;
            }
        }
        // Reached when the clicked button matches none made, as with no buttons at all, where the
        // answer is 0.
        return escape;
    });
}

// OK comes first and the action second, and escape means OK, so only a click on the action returns
// true.
bool QtPrompter::offer(std::string_view text, std::string_view action) {
    const std::string buttons[] = {"OK", std::string(action)};
    return askWithEscape(text, buttons, 0) == 1;
}

}  // namespace app
