#pragma once

#include <QString>
#include <QWidget>

#include "carving/signature_definitions.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace app {

// The page of a carving mode between the drive page and the scan: where the carved files go,
// which types to carve (Signature and Video Search), and whether to run the Thorough pass and
// trim files at the end of their format.
class DestinationPage : public QWidget {
    Q_OBJECT
public:
    // `modeWord` is "Signature", "Video" or "Photo"; Photo Search has no type list.
    DestinationPage(const QString& modeWord, bool typeList, QWidget* parent = nullptr);

    // Lists the rows of `selection`, each checked as it is, the first one current.
    void showTypes(const engine::carving::TypeSelectionModel& selection);
    // The check marks of the list into `selection` (rows in the same order).
    void readChecks(engine::carving::TypeSelectionModel& selection) const;
    // Empties the type list and the destination field, and sets the boxes back.
    void reset();

    QLineEdit* destinationEdit() const { return m_destination; }
    QPushButton* browseButton() const { return m_browse; }
    QTreeWidget* typeList() const { return m_types; }
    // The scan's properties ("Name", "Value"), filled by the window on Next from the drive page.
    QTreeWidget* propertyList() const { return m_properties; }
    QPushButton* checkAllButton() const { return m_checkAll; }
    QPushButton* uncheckAllButton() const { return m_uncheckAll; }
    QCheckBox* thoroughBox() const { return m_thorough; }
    QCheckBox* trimBox() const { return m_trim; }
    QString destination() const;

signals:
    void browseRequested();

private:
    void setAllChecked(bool checked);

    QLineEdit* m_destination;
    QPushButton* m_browse;
    QTreeWidget* m_properties;
    QTreeWidget* m_types = nullptr;
    QPushButton* m_checkAll = nullptr;
    QPushButton* m_uncheckAll = nullptr;
    QCheckBox* m_thorough;
    QCheckBox* m_trim;
};

inline constexpr const char* kDestinationLabel =
    " Browse path where the recovered data will be saved by Velantrix NTFS Recovery";
inline constexpr const char* kThoroughBoxText = "Also perform Thorough Scanning Algorithm Search";
inline constexpr const char* kTrimBoxText = "Trim files at the end of their format";
inline constexpr const char* kCarveExplanation =
    "\nVelantrix Primary scanning Algorithm emphasizes on recovery of file types that are "
    "created by world\xE2\x80\x99s most of the Digital Camera, Mobile Phones, digital gadgets "
    "and Editing or Organizing tools.\n\nVelantrix Thorough Scanning Algorithm Search Empowers "
    "the recovery procedure to find additional and exceptional files structures that are not "
    "recoverable in General Recovery Procedure (most likely due to exceptional internal "
    "structure of such files). However, enabling the Thorough Scanning Algorithm Search doubles "
    "the time taken by Primary Recovery procedure.";
// "The results of Primary Scanning are saved in folder: ..." for mode word `modeWord`.
QString ResultsFolderText(const QString& modeWord);

struct SearchParameters;

// An empty "Name"/"Value" list for the properties of a carving scan.
QTreeWidget* NewPropertyList(QWidget* parent);
// Fills `list` with the properties of the scan of `search`: for a whole disk its search type
// and range, for a partition, a logical drive or a recognised find also its partition type.
void ShowScanProperties(QTreeWidget* list, const SearchParameters& search);

}  // namespace app
