/*
 * Turns one picture's bytes, or its saved file, into a fixed square thumbnail. DecodeThumbnail
 * picks a memory buffer or the file, and Read takes the header size, refuses empty or oversized
 * claims, and asks the reader to decode straight to the drawn size. FitOnWhite then centres the
 * result on a white square. Every failure returns Fallback, the shared drawn picture stretched to
 * the square with `decoded` false.
 */
#include "widgets/thumbnail_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace widgets {
namespace {

// The size a w x h picture is drawn at: the smaller of the two factors, cut to whole pixels
// but never to nothing (a 1000 x 1 strip still shows one row).
QSize DrawnSize(const QSize& size) {
    // Width and height must be non-zero; Read checks isEmpty and FitOnWhite checks isNull first. A
    // 400 x 200 picture gives factors 0.25 and 0.5, so f = 0.25 and it is drawn at 100 x 50. A 50
    // x 20 picture gives f = 2, so small pictures are enlarged to 100 x 40.
    const float f =
        std::min(static_cast<float>(kThumbnailSide) / static_cast<float>(size.width()),
                 static_cast<float>(kThumbnailSide) / static_cast<float>(size.height()));
    const int w = static_cast<int>(static_cast<float>(size.width()) * f);
    const int h = static_cast<int>(static_cast<float>(size.height()) * f);
    return {std::clamp(w, 1, kThumbnailSide), std::clamp(h, 1, kThumbnailSide)};
}

Thumbnail Fallback() {
    // Aspect is ignored: the 199 x 151 picture is squeezed to 100 x 100.
    return {FallbackPicture().scaled(kThumbnailSide, kThumbnailSide, Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation),
            false};
}

Thumbnail Read(QIODevice& device, const QByteArray& format, const ThumbnailLimits& limits) {
    QImageReader reader(&device, format);
    // The format comes only from the name. Bytes of another kind fail to read and get the
    // fallback.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(limits.allocationLimitMb);
    // Reads the header only. The size is invalid when the format cannot tell it up front.
    const QSize size = reader.size();
    if (size.isValid()) {
        if (size.isEmpty() ||
            static_cast<qint64>(size.width()) * size.height() > limits.maxPixels) {
            return Fallback();
        }
        // The reader delivers the picture already at its drawn size, so FitOnWhite only has to
        // centre it.
        reader.setScaledSize(DrawnSize(size));
    }
    // A header without a size is left to the allocation limit.
    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) {
        return Fallback();
    }
    return {FitOnWhite(picture), true};
}

}  // namespace

const QImage& FallbackPicture() {
    // Drawn once, on the first call; the language makes concurrent first calls wait for that one
    // drawing.
    static const QImage picture = [] {
        QImage image(199, 151, QImage::Format_RGB32);
        image.fill(QColor(0xF2, 0xF2, 0xF2));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xA0, 0xA0, 0xA0), 2));
        p.drawRect(QRectF(1, 1, 197, 149));
        // A landscape frame, crossed out: a picture that could not be shown.
        const QRectF frame(49.5, 30.5, 100, 80);
        p.setPen(QPen(QColor(0x90, 0x90, 0x90), 3));
        p.drawRect(frame);
        p.setBrush(QColor(0xB8, 0xB8, 0xB8));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(75, 52), 8, 8);
        QPainterPath hills;
        hills.moveTo(frame.left() + 2, frame.bottom() - 2);
        hills.lineTo(90, 70);
        hills.lineTo(110, 88);
        hills.lineTo(125, 76);
        hills.lineTo(frame.right() - 2, frame.bottom() - 2);
        hills.closeSubpath();
        p.drawPath(hills);
        p.setPen(QPen(QColor(0xC0, 0x40, 0x40), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(60, 120), QPointF(139, 20));
        return image;
    }();
    return picture;
}

QImage FitOnWhite(const QImage& picture) {
    QImage thumbnail(kThumbnailSide, kThumbnailSide, QImage::Format_RGB32);
    thumbnail.fill(Qt::white);
    if (picture.isNull()) {
        return thumbnail;
    }
    const QSize drawn = DrawnSize(picture.size());
    // Centring: a 100 x 50 drawing lands at (0, 25).
    const QPoint at((kThumbnailSide - drawn.width()) / 2, (kThumbnailSide - drawn.height()) / 2);
    QPainter p(&thumbnail);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Equal sizes are drawn unscaled, so a picture the reader already scaled is not resampled
    // again.
    if (picture.size() == drawn) {
        p.drawImage(at, picture);
    } else {
        p.drawImage(QRect(at, drawn), picture);
    }
    return thumbnail;
}

QByteArray FormatOfName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.tar.gz" gives "gz"; no dot gives empty, and DecodeThumbnail then returns the fallback.
    return dot < 0 ? QByteArray() : name.mid(dot + 1).toLower().toLatin1();
}

Thumbnail DecodeThumbnail(const QByteArray& bytes, const QString& path, const QByteArray& format,
                          const ThumbnailLimits& limits) {
    if (format.isEmpty()) {
        return Fallback();
    }
    // Bytes in memory take precedence over the saved file.
    if (!bytes.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return Read(buffer, format, limits);
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return Fallback();
    }
    return Read(file, format, limits);
}

}  // namespace widgets
