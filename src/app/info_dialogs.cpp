/*
 * Shows the About and Help texts, each in a modal dialog built on the spot: a word-wrapped
 * rich-text label above a single OK button. The two public functions differ only in title and
 * HTML.
 */
#include "app/info_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace app {
namespace {

void ShowTextWindow(QWidget* parent, const QString& title, const QString& html) {
    // The dialog lives on the stack, and exec() blocks until it is closed. The label, buttons and
    // layout are its children, so they go with it.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* text = new QLabel(html, &dialog);
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    // Only mouse selection is turned on, so the text can be copied but not edited or reached by
    // keyboard.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->addWidget(text);
    layout->addWidget(buttons);
    // The minimum width keeps the word-wrapped label from collapsing into a narrow, tall box.
    dialog.setMinimumWidth(440);
    dialog.exec();
}

}  // namespace

// VELANTRIX_VERSION_TEXT is joined to the neighbouring literals by the compiler, so it must expand
// to a string literal.
void ShowAboutBox(QWidget* parent) {
    ShowTextWindow(
        parent, "About Velantrix NTFS Recovery",
        "<h3>Velantrix NTFS Recovery</h3>"
        "<p>Version " VELANTRIX_VERSION_TEXT
        "</p>"
        "<p>Finds the folders and files that NTFS, FAT16 and FAT32 still describe on disks and "
        "disk images, live and deleted, and carves files out of raw sectors by their "
        "signatures.</p>"
        "<p>The program only ever reads the drive it recovers from; save what you recover to "
        "another drive.</p>");
}

void ShowHelpWindow(QWidget* parent) {
    ShowTextWindow(parent, "Need Help",
                   "<h3>Recovering your data</h3><ol>"
                   "<li>Pick a search: <b>Basic Search</b> for a partition that still has its "
                   "file system, <b>Deep Search</b> for damaged or reformatted ones, "
                   "<b>Signature Search</b> to carve files by type.</li>"
                   "<li>Select the partition (or the disk) in the drive tree and click "
                   "<b>Next</b>. A disk image file can be added with <b>Add Disk "
                   "Image...</b>.</li>"
                   "<li>When the scan ends, check what you want back and save it to a folder on "
                   "another drive.</li></ol>"
                   "<p>Reading a whole disk needs the rights to read its device (root, or the "
                   "<i>disk</i> group).</p>");
}

}  // namespace app
