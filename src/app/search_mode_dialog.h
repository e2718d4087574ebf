#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "partition/partition_search.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace app {

inline constexpr const char* kSearchModeQuestion =
    "Please select the Search Mode to find lost partitions.";
inline constexpr const char* kStandardModeText =
    "‘Standard Mode’ is quick and searches the lost or deleted partitions in the drive on the "
    "basis of fundamental partition parameters.";
inline constexpr const char* kAdvancedModeText =
    "‘Advanced Mode’ tests every sector of the drive for the boot sector of a partition, so it "
    "also finds partitions that do not begin where partitioning tools place them. It reads the "
    "whole drive and takes about as long as copying it.";

// Asks how to search a disk for lost partitions: "Standard Mode" (preselected) or "Advanced
// Mode", then "Continue" or "Cancel".
class SearchModeDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchModeDialog(QWidget* parent);

    // The mode chosen; nullopt when the user cancels.
    static std::optional<engine::partition::DiskSearchMode> Ask(QWidget* parent);

    engine::partition::DiskSearchMode mode() const;
    QRadioButton* standardButton() const { return m_standard; }
    QRadioButton* advancedButton() const { return m_advanced; }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString explanation() const;

private:
    QRadioButton* m_standard;
    QRadioButton* m_advanced;
    QLabel* m_explanation;
    QPushButton* m_continue;
    QPushButton* m_cancel;
};

// How a window asks for the search mode; tests answer without the dialog.
using SearchModeChooser =
    std::function<std::optional<engine::partition::DiskSearchMode>(QWidget* parent)>;

}  // namespace app
