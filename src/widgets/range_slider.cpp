/*
 * Holds two 64-bit values, Start and End, inside Minimum..Maximum, with Start never above End.
 * positionOf maps a value to a pixel in the groove and valueAt maps a pixel back, and painting,
 * hit tests and drags all go through that pair. Mouse and key input reach moveThumb, which clamps
 * each thumb against the other and emits rangeMoved only when a value changed. setRange and
 * setValues clamp without emitting. m_active records the thumb used last, which the keys move and
 * the focus highlights.
 */
#include "widgets/range_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

namespace widgets {
namespace {

// The groove is inset by half a thumb at each end, so a thumb centred on Minimum or Maximum stays
// inside the widget.
constexpr int kThumbWidth = 10;
constexpr int kThumbHeight = 20;
constexpr int kGrooveHeight = 6;
// Arrow keys move a thumb by this part of the range (at least one).
constexpr std::uint64_t kKeySteps = 100;

}  // namespace

RangeSlider::RangeSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName("rangeSlider");
}

void RangeSlider::setRange(std::uint64_t minimum, std::uint64_t maximum) {
    if (minimum > maximum) {
        std::swap(minimum, maximum);
    }
    m_minimum = minimum;
    m_maximum = maximum;
    // Re-clamps the current thumbs into the new range, without emitting.
    setValues(m_start, m_end);
}

void RangeSlider::setValues(std::uint64_t start, std::uint64_t end) {
    m_start = std::clamp(start, m_minimum, m_maximum);
    // Start is clamped first and End against it. For example, range 0..100 with setValues(80, 30)
    // gives Start 80, End 80.
    m_end = std::clamp(end, m_start, m_maximum);
    update();
}

int RangeSlider::grooveLeft() const {
    return kThumbWidth / 2;
}

int RangeSlider::grooveWidth() const {
    // At least 1, so the divisions in positionOf and valueAt never divide by zero when the widget
    // is narrower than a thumb.
    return std::max(1, width() - kThumbWidth);
}

int RangeSlider::positionOf(std::uint64_t value) const {
    // An empty range puts every value at the left end and avoids a zero divisor.
    if (m_maximum == m_minimum || value <= m_minimum) {
        return grooveLeft();
    }
    if (value >= m_maximum) {
        return grooveLeft() + grooveWidth();
    }
    // long double carries 64 bits of mantissa: every sector number is exact.
    const long double part = static_cast<long double>(value - m_minimum) /
                             static_cast<long double>(m_maximum - m_minimum);
    // For example, range 0..1000 on a 200-pixel groove puts value 250 at 5 + 0.25 × 200 = 55.
    return grooveLeft() + static_cast<int>(std::lround(part * grooveWidth()));
}

std::uint64_t RangeSlider::valueAt(int x) const {
    const int offset = x - grooveLeft();
    if (offset <= 0) {
        return m_minimum;
    }
    if (offset >= grooveWidth()) {
        return m_maximum;
    }
    const long double span = static_cast<long double>(m_maximum - m_minimum);
    const auto step = static_cast<std::uint64_t>(
        std::llround(span * static_cast<long double>(offset) / grooveWidth()));
    // The reverse of positionOf: pixel 55 gives offset 50 and value 250. The min keeps rounding
    // from passing Maximum.
    return m_minimum + std::min(step, m_maximum - m_minimum);
}

QRect RangeSlider::thumbRect(Thumb thumb) const {
    const int x = positionOf(thumb == Thumb::Start ? m_start : m_end);
    return QRect(x - kThumbWidth / 2, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
}

QPoint RangeSlider::thumbCentre(Thumb thumb) const {
    return QPoint(positionOf(thumb == Thumb::Start ? m_start : m_end), height() / 2);
}

QSize RangeSlider::sizeHint() const {
    return QSize(300, kThumbHeight + 6);
}

QSize RangeSlider::minimumSizeHint() const {
    return QSize(4 * kThumbWidth, kThumbHeight + 6);
}

void RangeSlider::moveThumb(Thumb thumb, std::uint64_t value) {
    const std::uint64_t start = m_start;
    const std::uint64_t end = m_end;
    if (thumb == Thumb::Start) {
        // Each thumb is limited by the other, so dragging one against the other stops it there
        // rather than pushing the other along.
        m_start = std::clamp(value, m_minimum, m_end);
    } else {
        m_end = std::clamp(value, m_start, m_maximum);
    }
    // Set even when nothing changed, so the keys and the focus highlight follow the thumb touched
    // last.
    m_active = thumb;
    if (m_start != start || m_end != end) {
        update();
        emit rangeMoved(m_start, m_end);
    }
}

void RangeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const int middle = height() / 2;
    const QRectF groove(grooveLeft(), middle - kGrooveHeight / 2.0, grooveWidth(), kGrooveHeight);
    painter.setPen(pal.color(QPalette::Mid));
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawRoundedRect(groove, 3, 3);

    const int from = positionOf(m_start);
    const int to = positionOf(m_end);
    // At least one pixel wide, so the chosen span still shows when both thumbs coincide.
    const QRectF chosen(from, groove.top(), std::max(1, to - from), kGrooveHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
    painter.drawRoundedRect(chosen, 3, 3);

    // End is drawn after Start, so it lies on top when they overlap.
    for (const Thumb thumb : {Thumb::Start, Thumb::End}) {
        const QRect r = thumbRect(thumb);
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(hasFocus() && thumb == m_active ? pal.color(QPalette::Light)
                                                         : pal.color(QPalette::Button));
        painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
}

void RangeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int x = event->position().toPoint().x();
    const int startX = positionOf(m_start);
    const int endX = positionOf(m_end);
    Thumb thumb;
    m_undecided = false;
    // When both thumbs sit at one pixel, a press to the left can only mean Start and a press to
    // the right only End.
    if (startX == endX && x != startX) {
        thumb = x < startX ? Thumb::Start : Thumb::End;
    } else if (startX == endX) {
        // On top of each other: the first move says which one the user wants to move.
        thumb = m_active;
        m_undecided = true;
        m_pressX = x;
    } else {
        // Otherwise the nearer thumb wins, and a tie goes to Start.
        thumb = std::abs(x - startX) <= std::abs(x - endX) ? Thumb::Start : Thumb::End;
    }
    m_active = thumb;
    m_dragging = true;
    const int centre = thumb == Thumb::Start ? startX : endX;
    // A press on a thumb holds it where it was grabbed; a press beside it jumps it there.
    const bool onThumb = thumbRect(thumb).contains(event->position().toPoint());
    // Dragging then uses x minus this offset, so a thumb grabbed off-centre does not jump by the
    // offset on the first move.
    m_grabOffset = onThumb ? x - centre : 0;
    if (!onThumb) {
        moveThumb(thumb, valueAt(x));
    }
    update();
    event->accept();
}

void RangeSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const int x = event->position().toPoint().x();
    if (m_undecided) {
        // No horizontal movement yet, so no thumb can be chosen.
        if (x == m_pressX) {
            return;
        }
        m_active = x < m_pressX ? Thumb::Start : Thumb::End;
        m_undecided = false;
    }
    moveThumb(m_active, valueAt(x - m_grabOffset));
    event->accept();
}

void RangeSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void RangeSlider::keyPressEvent(QKeyEvent* event) {
    // For example, range 0..10000 gives step 100, while range 0..50 gives 0, raised to 1.
    const std::uint64_t step = std::max<std::uint64_t>(1, (m_maximum - m_minimum) / kKeySteps);
    const std::uint64_t value = m_active == Thumb::Start ? m_start : m_end;
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Down:
            // The min stops unsigned wrap-around below Minimum: value 3 with Minimum 0 and step 10
            // moves to 0.
            moveThumb(m_active, value - std::min(step, value - m_minimum));
            break;
        case Qt::Key_Right:
        case Qt::Key_Up:
            // Likewise, this min stops the sum from passing Maximum or overflowing.
            moveThumb(m_active, value + std::min(step, m_maximum - value));
            break;
        case Qt::Key_Home:
            moveThumb(m_active, m_minimum);
            break;
        case Qt::Key_End:
            moveThumb(m_active, m_maximum);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace widgets
