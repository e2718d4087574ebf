#include "app/qt_prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace app {
namespace {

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
    return OnGuiThread([&]() -> std::size_t {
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
        if (!made.empty()) {
            // Escape and the window's close button choose the last answer ("No", "Cancel",
            // "OK, Go Back"), the one that changes nothing.
            box.setEscapeButton(made.back());
        }
        box.exec();
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (box.clickedButton() == made[i]) {
                return i;
            }
        }
        return made.empty() ? 0 : made.size() - 1;
    });
}

}  // namespace app
