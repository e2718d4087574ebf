#pragma once

#include <QDialog>
#include <cstddef>

class QCheckBox;
class QPushButton;

namespace app {

// The question asked when the device being carved can no longer be read: "Cancel Searching"
// or "Retry and Continue...", and a box that makes a retry stand for the rest of the pass.
// The answer is an index into the carving engine's kMediaRemovedButtons (the checked retry is
// its third answer); closing the box without a choice (Escape, the close button) gives the
// index past that list, which the engine takes as "closed".
class MediaRemovedDialog : public QDialog {
    Q_OBJECT
public:
    explicit MediaRemovedDialog(QWidget* parent = nullptr);

    std::size_t answer() const { return m_answer; }

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* retryButton() const { return m_retry; }
    QCheckBox* applyBox() const { return m_apply; }

private:
    QPushButton* m_cancel;
    QPushButton* m_retry;
    QCheckBox* m_apply;
    std::size_t m_answer;
};

}  // namespace app
