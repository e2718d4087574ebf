#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "results/result_filter.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

// The filter bar above the results: file name patterns, a type group, size and modified-date
// ranges and "Deleted only", with "Apply", "Clear" and "Check All Matches". It only reads what
// the user typed; the window applies it.
class FilterBar : public QWidget {
    Q_OBJECT
public:
    explicit FilterBar(QWidget* parent = nullptr);

    // The filter the fields describe; nullopt with `error` naming the field for a malformed
    // value.
    std::optional<engine::results::ResultFilter> filter(QString& error) const;

    // A line beside the buttons: what the filter shows, or why it changed nothing.
    void setStatus(const QString& text, bool problem = false);
    QString statusText() const;
    // Empties every field and the status line.
    void reset();

    QLineEdit* nameField() const { return m_names; }
    QComboBox* typeBox() const { return m_type; }
    QLineEdit* minSizeField() const { return m_minSize; }
    QLineEdit* maxSizeField() const { return m_maxSize; }
    QDateEdit* fromDate() const { return m_from; }
    QDateEdit* toDate() const { return m_to; }
    QCheckBox* deletedOnlyBox() const { return m_deletedOnly; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* checkAllButton() const { return m_checkAll; }

signals:
    void applyRequested();
    void clearRequested();
    void checkAllRequested();

private:
    QLineEdit* m_names;
    QComboBox* m_type;
    QLineEdit* m_minSize;
    QLineEdit* m_maxSize;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QCheckBox* m_deletedOnly;
    QPushButton* m_apply;
    QPushButton* m_clear;
    QPushButton* m_checkAll;
    QLabel* m_status;
};

// A size typed by the user: bytes, or a number with K, M or G (powers of 1024); nullopt when
// malformed or too large.
std::optional<std::uint64_t> ParseTypedSize(const QString& text);

}  // namespace app
