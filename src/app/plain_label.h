#pragma once

#include <QLabel>

namespace app {

// Names and paths come from the disk: shown as they are, never read as markup.
inline QLabel* PlainLabel(QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace app
