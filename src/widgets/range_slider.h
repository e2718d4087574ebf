#pragma once

#include <QWidget>
#include <cstdint>

namespace widgets {

// A horizontal slider with two thumbs over a 64-bit range Minimum..Maximum: the Start thumb
// and the End thumb, Start never right of End. Dragging a thumb (or the arrow keys, which move
// the thumb used last) reports both positions with rangeMoved(); setting the values moves the
// thumbs without reporting. A range wider than the widget has pixels is shown to the nearest
// pixel; the ends of the groove are Minimum and Maximum exactly.
class RangeSlider : public QWidget {
    Q_OBJECT
public:
    enum class Thumb { Start, End };

    explicit RangeSlider(QWidget* parent = nullptr);

    // Sets Minimum and Maximum (swapped when given the wrong way round); Start and End are
    // clamped into the new range.
    void setRange(std::uint64_t minimum, std::uint64_t maximum);
    // Moves the thumbs; each value is clamped into the range, and End is at least Start.
    void setValues(std::uint64_t start, std::uint64_t end);

    std::uint64_t minimum() const { return m_minimum; }
    std::uint64_t maximum() const { return m_maximum; }
    std::uint64_t start() const { return m_start; }
    std::uint64_t end() const { return m_end; }

    // The centre of a thumb in the widget's coordinates.
    QPoint thumbCentre(Thumb thumb) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user moved a thumb; both thumbs' values.
    void rangeMoved(quint64 start, quint64 end);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int grooveLeft() const;
    int grooveWidth() const;
    int positionOf(std::uint64_t value) const;
    std::uint64_t valueAt(int x) const;
    // Moves `thumb` to `value` as the user asked, keeping Start <= End; reports a change.
    void moveThumb(Thumb thumb, std::uint64_t value);
    QRect thumbRect(Thumb thumb) const;

    std::uint64_t m_minimum = 0;
    std::uint64_t m_maximum = 0;
    std::uint64_t m_start = 0;
    std::uint64_t m_end = 0;
    Thumb m_active = Thumb::End;
    bool m_dragging = false;
    int m_grabOffset = 0;  // from the grabbed thumb's centre to where the press landed
    // Pressed where both thumbs lie: the first move picks the thumb, by its direction.
    bool m_undecided = false;
    int m_pressX = 0;
};

}  // namespace widgets
