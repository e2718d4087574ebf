/*
 * Paints the drive tree's pictures in code, each onto a transparent 32-pixel square pixmap with
 * antialiasing. DriveTreeIcon picks one painter by index and wraps the pixmap in a QIcon. Every
 * helper draws at fixed coordinates sized for that square.
 */
#include "widgets/drive_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace widgets {
namespace {

// The coordinates in the painters below assume this size, so changing it alone would misplace the
// shapes.
constexpr int kSize = 32;

void PaintComputer(QPainter& p) {
    p.setPen(QPen(QColor("#34495e"), 1.5));
    p.setBrush(QColor("#5d8fc9"));
    p.drawRoundedRect(QRectF(3, 4, 26, 18), 2, 2);
    p.setBrush(QColor("#d9e8f7"));
    p.drawRect(QRectF(6, 7, 20, 12));
    p.setBrush(QColor("#7f8c8d"));
    p.drawRect(QRectF(13, 22, 6, 4));
    p.drawRoundedRect(QRectF(8, 26, 16, 3), 1, 1);
}

// Takes its body rectangle so that one drawing serves both the single disk and the stacked pair.
// The light and the slot are placed from the body's bottom corners, so they follow it.
void PaintDisk(QPainter& p, QRectF body) {
    QLinearGradient shade(body.topLeft(), body.bottomLeft());
    shade.setColorAt(0, QColor("#c3cbd3"));
    shade.setColorAt(1, QColor("#7d8a96"));
    p.setPen(QPen(QColor("#4a5560"), 1.2));
    p.setBrush(shade);
    p.drawRoundedRect(body, 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#3ddc67"));
    p.drawEllipse(QPointF(body.right() - 5, body.bottom() - 4), 1.8, 1.8);
    p.setBrush(QColor("#56616c"));
    p.drawRect(QRectF(body.left() + 4, body.bottom() - 5, body.width() * 0.45, 2));
}

void PaintVolume(QPainter& p) {
    p.setPen(QPen(QColor("#2c5d8f"), 1.2));
    p.setBrush(QColor("#e8f0f8"));
    p.drawRoundedRect(QRectF(3, 9, 26, 14), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#3f86d1"));
    p.drawRoundedRect(QRectF(5, 11, 13, 10), 2, 2);
    p.setBrush(QColor("#9cc3ea"));
    p.drawRect(QRectF(19, 11, 8, 10));
}

// Two disks that do not overlap, the upper shifted 2 pixels right of the lower.
void PaintLogicalDrives(QPainter& p) {
    PaintDisk(p, QRectF(6, 4, 22, 10));
    PaintDisk(p, QRectF(4, 17, 22, 10));
}

}  // namespace

QIcon DriveTreeIcon(int index) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0:
            PaintComputer(p);
            break;
        case 1:
            PaintLogicalDrives(p);
            break;
        case 2:
            PaintVolume(p);
            break;
        // Index 3 and any index not listed get the single disk.
        default:
            PaintDisk(p, QRectF(3, 9, 26, 14));
            break;
    }
    // Ends painting before the pixmap is handed to QIcon; otherwise the painter would stay active
    // on it until the function returns.
    p.end();
    return QIcon(pixmap);
}

}  // namespace widgets
