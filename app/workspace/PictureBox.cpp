// The page viewer: display modes, zoom steps, painting of the page and of the selection
// overlay, the mapping from widget to image pixels, and the selection state machine driven by
// the mouse and the Delete key. Coordinates of the selection are image pixels throughout.
#include "PictureBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Mapped positions and handle sizes at a near-zero zoom factor exceed the int range; such
// values are held far outside any page instead, which every caller treats as off the image.
constexpr double kFarAway = 1 << 30;

// Converts a double to int without overflow: NaN goes to -kFarAway, anything else is clamped to
// ±2^30 and then truncated toward zero, so 1e12 becomes 1073741824 and -3.7 becomes -3.
int boundedInt(double v)
{
    if (std::isnan(v))
        return -static_cast<int>(kFarAway);
    return static_cast<int>(std::clamp(v, -kFarAway, kFarAway));
}

// Rounds half away from zero before the clamp, so 2.5 gives 3 and -2.5 gives -3.
int boundedRound(double v)
{
    return boundedInt(std::round(v));
}

// A widget size from a scaled page size; Qt refuses sizes beyond its widget limit.
int widgetExtent(double v)
{
    // A negative scaled size gives 0.
    return std::clamp(boundedRound(v), 0, QWIDGETSIZE_MAX);
}

// Handles closer than this (in image pixels) to the opposite edge would make the selection
// too small to grab again.
constexpr int kMinStretch = 18;
// A release this close to the press of a move or stretch counts as a click.
constexpr int kClickSlack = 5;

// Only `b` is clamped to be non-negative, and the size is at least 1 on each axis. The far corner
// is exclusive: a=(10,10) and b=(-5,4) give b=(0,4) and the rect (0,4,10,6), which covers columns
// 0..9.
QRect rectOf(const QPoint &a, QPoint b)
{
    b.setX(std::max(b.x(), 0));
    b.setY(std::max(b.y(), 0));
    return QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()),
                 std::max(1, std::abs(a.x() - b.x())), std::max(1, std::abs(a.y() - b.y())));
}

// Opposite corners share one diagonal cursor, and opposite edges share one straight cursor.
Qt::CursorShape handleCursor(DTAG_STATUS h)
{
    switch (h) {
    case DTAG_TOP_LEFT:
    case DTAG_BOTTOM_RIGHT:
        return Qt::SizeFDiagCursor;
    case DTAG_TOP_RIGHT:
    case DTAG_BOTTOM_LEFT:
        return Qt::SizeBDiagCursor;
    case DTAG_LEFT:
    case DTAG_RIGHT:
        return Qt::SizeHorCursor;
    case DTAG_TOP:
    case DTAG_BOTTOM:
        return Qt::SizeVerCursor;
    case DTAG_NONE:
        break;
    }
    return Qt::ArrowCursor;
}

// Callers pass image points, so the slack is measured in image pixels, not screen pixels.
bool beyondClick(const QPoint &p, const QPoint &press)
{
    return std::abs(p.x() - press.x()) > kClickSlack || std::abs(p.y() - press.y()) > kClickSlack;
}

} // namespace

// The viewer starts with a one-pixel pixmap in the background grey and no image.
PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent), m_pixmap(1, 1), m_background(QColor(245, 245, 245))
{
    m_pixmap.fill(QColor(245, 245, 245));
}

// m_handles is indexed by enum value minus one, which is the order in which paintSelection fills
// it.
QRect PictureBox::handleRect(int handle) const
{
    if (handle < DTAG_TOP_LEFT || handle > DTAG_BOTTOM)
        return QRect();
    return m_handles[handle - 1];
}

// The pixmap is always rebuilt from m_image. When smoothing, it is shrunk to the displayed size
// and enlarged back, so the painter's later scale shows a pre-filtered page. For example, 1000x800
// at zoom 0.25 goes to 250x200 and then back to 1000x800.
void PictureBox::rebuildPixmap(bool smooth)
{
    m_pixmap = QPixmap::fromImage(m_image);
    if (!smooth || m_pixmap.isNull())
        return;
    const int w = m_pixmap.width();
    const int h = m_pixmap.height();
    // A page reduced to nothing cannot be scaled back; keep one pixel so the pass still runs.
    const QSize reduced(std::max(1, boundedRound(w * m_zoom)), std::max(1, boundedRound(h * m_zoom)));
    const QPixmap passed = m_pixmap.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A pass too large for memory leaves the page unsmoothed rather than blank.
    if (!passed.isNull())
        m_pixmap = passed;
}

// The parent's size is taken as the visible area; a widget without a parent falls back to its own
// size.
QSize PictureBox::viewportSize() const
{
    return parentWidget() ? parentWidget()->size() : size();
}

void PictureBox::fixToScaledSize()
{
    setFixedSize(widgetExtent(m_pixmap.width() * m_zoom), widgetExtent(m_pixmap.height() * m_zoom));
}

bool PictureBox::setImage(QImage &image)
{
    // A page that cannot be read must not leave the page before it on screen as if it were it.
    if (image.isNull()) {
        clearpaint();
        return false;
    }
    m_image = image;
    // m_zoom stays 0 until the first fit-mode paint or zoom call, and the page is not smoothed
    // before that.
    rebuildPixmap(m_zoom != 0.0);
    if (m_mode == ScaledMode)
        fixToScaledSize();
    setMode(m_mode);
    return true;
}

// The image becomes null, so hasImage() is false and paintEvent draws nothing until the next
// setImage.
void PictureBox::clearpaint()
{
    m_pixmap.fill(m_background.color());
    m_image = QImage();
    update();
}

void PictureBox::setBackground(QBrush brush)
{
    m_background = brush;
    update();
}

// In fit mode the fixed size is set to the viewport and the limits are then reset, so the widget
// can be resized from that size. A mode other than the two known ones leaves everything unchanged.
void PictureBox::setMode(int mode)
{
    if (mode == FitMode) {
        m_mode = FitMode;
        setFixedSize(viewportSize());
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        update();
    } else if (mode == ScaledMode) {
        m_mode = ScaledMode;
        fixToScaledSize();
        update();
    }
}

void PictureBox::setautosize()
{
    if (!m_image.isNull())
        setMode(FitMode);
}

void PictureBox::applyZoom(double factor)
{
    if (m_mode != ScaledMode)
        setMode(ScaledMode);
    m_zoom = factor;
    // The smoothing pass runs only when the page is shrunk.
    rebuildPixmap(factor < 1.0);
    fixToScaledSize();
    update();
}

void PictureBox::zoomout()
{
    if (m_image.isNull())
        return;
    // Raises the factor by 0.1 while the result stays below 3.0, for example 2.95 would become
    // 3.05 and is refused.
    const double next = m_zoom + 0.1;
    if (next < 3.0)
        applyZoom(next);
}

void PictureBox::zoomin()
{
    if (m_image.isNull())
        return;
    // Lowers the factor by 0.1 while the result stays above zero, for example 0.15 gives 0.05,
    // while 0.1 would give 0 and is refused.
    const double next = m_zoom - 0.1;
    if (next > 0.0)
        applyZoom(next);
}

void PictureBox::setrealsize(double factor)
{
    // The factor is stored even without an image or when it is not positive, so a later setImage
    // uses it to decide on smoothing.
    m_zoom = factor;
    if (!m_image.isNull() && factor > 0.0)
        applyZoom(factor);
}

void PictureBox::setRipewhiteEnable(int mode, bool drag)
{
    m_editMode = mode;
    m_drag = drag;
    setCursor(drag ? Qt::OpenHandCursor : Qt::ArrowCursor);
    // Leaving edit mode drops any selection.
    if (mode == EditNone)
        clearSelection();
    update();
}

void PictureBox::clearSelection()
{
    m_selState = SelNone;
    m_anchor = m_end = m_press = m_current = QPoint(0, 0);
    m_grabbed = DTAG_NONE;
    // An empty m_recorded means a Delete right after this reports no area.
    m_recorded = QRect();
}

// This inverts the translate-then-scale in paintEvent. With offset (50,0) and zoom 0.5, widget
// point (150,40) maps to image point (200,80). Without a zoom, the point lands outside any page.
QPoint PictureBox::toImagePoint(const QPoint &widgetPos) const
{
    if (!(m_zoom > 0.0))
        return QPoint(-static_cast<int>(kFarAway), -static_cast<int>(kFarAway));
    return QPoint(boundedInt((widgetPos.x() - m_offset.x()) / m_zoom),
                  boundedInt((widgetPos.y() - m_offset.y()) / m_zoom));
}

QPoint PictureBox::clampToPage(const QPoint &p) const
{
    const int w = m_bounds.width();
    const int h = m_bounds.height();
    // Values past the last pixel go to the width, not width - 1, because the end corner is
    // exclusive. With width 100, x=150 becomes 100, and an anchor at 20 then selects columns
    // 20..99.
    return QPoint(p.x() < 0 ? 0 : (p.x() > w - 1 ? w : p.x()),
                  p.y() < 0 ? 0 : (p.y() > h - 1 ? h : p.y()));
}

DTAG_STATUS PictureBox::handleAt(const QPoint &p) const
{
    // Clockwise from the top-left corner, so a corner wins over the edges it touches.
    static const DTAG_STATUS order[] = {DTAG_TOP_LEFT,     DTAG_TOP,    DTAG_TOP_RIGHT,
                                        DTAG_RIGHT,        DTAG_BOTTOM_RIGHT, DTAG_BOTTOM,
                                        DTAG_BOTTOM_LEFT,  DTAG_LEFT};
    // These are the handles of the last paint; before any selection is painted they are empty and
    // contain no point.
    for (DTAG_STATUS h : order) {
        if (m_handles[h - 1].contains(p))
            return h;
    }
    return DTAG_NONE;
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    if (m_editMode == EditNone) {
        setCursor(m_drag ? Qt::ClosedHandCursor : Qt::ArrowCursor);
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint p = toImagePoint(event->pos());
    // Presses outside the page are ignored. Inside it a handle wins over the selection body, and a
    // press on neither starts a new rectangle.
    if (event->button() == Qt::LeftButton) {
        if (m_bounds.contains(p)) {
            const DTAG_STATUS h = handleAt(p);
            if (m_selState != SelNone && h != DTAG_NONE) {
                m_selState = SelStretching;
                m_grabbed = h;
                m_press = m_current = p;
                setCursor(handleCursor(h));
            } else if (m_selState != SelNone && rectOf(m_anchor, m_end).contains(p)) {
                m_selState = SelMoving;
                m_press = m_current = p;
                setCursor(Qt::SizeAllCursor);
            } else {
                m_selState = SelDrawing;
                m_anchor = m_end = p;
            }
            update();
        }
    } else if (event->button() == Qt::RightButton) {
        // The right button leaves edit mode and reports an empty rect with EditNone.
        clearSelection();
        m_editMode = EditNone;
        emit selected(QRect(), EditNone);
        setCursor(Qt::ArrowCursor);
        update();
    }
    QWidget::mousePressEvent(event);
}

void PictureBox::mouseMoveEvent(QMouseEvent *event)
{
    if (m_editMode == EditNone) {
        setCursor(m_drag ? Qt::ClosedHandCursor : Qt::ArrowCursor);
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint p = toImagePoint(event->pos());
    switch (m_selState) {
    case SelDrawing:
        // Only the drawn corner is clamped to the page. A moved selection is held on the page by
        // liveRect instead.
        m_end = clampToPage(p);
        update();
        break;
    case SelMoving:
        m_current = p;
        update();
        break;
    case SelStretching:
        // The cursor keeps the shape of the grabbed handle for the whole stretch.
        m_current = p;
        update();
        QWidget::mouseMoveEvent(event);
        return;
    default:
        break;
    }
    // Hovering sets the handle cursor first; inside the selection the move cursor replaces it, and
    // outside it the arrow replaces it unless a move is under way.
    const DTAG_STATUS h = handleAt(p);
    if (h != DTAG_NONE)
        setCursor(handleCursor(h));
    if (rectOf(m_anchor, m_end).contains(p))
        setCursor(Qt::SizeAllCursor);
    else if (m_selState != SelMoving)
        setCursor(Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_editMode == EditNone) {
        setCursor(m_drag ? Qt::OpenHandCursor : Qt::ArrowCursor);
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint p = toImagePoint(event->pos());
    switch (m_selState) {
    case SelDrawing:
        m_selState = SelDrawn;
        m_end = clampToPage(p);
        update();
        break;
    case SelMoving:
    case SelStretching:
        // The ended states are turned into a settled rectangle by liveRect at the next paint,
        // which the update() below asks for.
        m_selState = m_selState == SelMoving ? SelMoveEnded : SelStretchEnded;
        // A release within the slack snaps back to the press, so press (100,100) and release
        // (103,98) move or stretch nothing.
        m_current = beyondClick(p, m_press) ? p : m_press;
        setCursor(Qt::ArrowCursor);
        update();
        break;
    default:
        break;
    }
    QWidget::mouseReleaseEvent(event);
}

void PictureBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Delete || m_editMode == EditNone) {
        QWidget::keyPressEvent(event);
        return;
    }
    // m_recorded is what the last paint showed, so the reported rect matches the screen.
    emit selected(m_recorded, m_editMode);
    m_editMode = EditNone;
    clearSelection();
    update();
}

QRect PictureBox::stretchedRect() const
{
    const QRect r = rectOf(m_anchor, m_end);
    int left = r.left();
    int top = r.top();
    // The right and bottom edges are kept exclusive. With r=(20,20,100,50), past_right is 120;
    // grabbing RIGHT at x=30 gives max(30, 20+18)=38, so the width is 18.
    int past_right = left + r.width();
    int past_bottom = top + r.height();
    const int w = m_bounds.width();
    const int h = m_bounds.height();
    const DTAG_STATUS g = m_grabbed;
    const QPoint q = m_current;
    // Where the minimum size and the page border disagree, the page border wins: a selection
    // off the page would be clipped by the edit operations anyway.
    if (g == DTAG_TOP_LEFT || g == DTAG_BOTTOM_LEFT || g == DTAG_LEFT)
        left = std::max(std::min(q.x(), past_right - kMinStretch), 0);
    if (g == DTAG_TOP_LEFT || g == DTAG_TOP_RIGHT || g == DTAG_TOP)
        top = std::max(std::min(q.y(), past_bottom - kMinStretch), 0);
    if (g == DTAG_TOP_RIGHT || g == DTAG_BOTTOM_RIGHT || g == DTAG_RIGHT)
        past_right = std::min(std::max(q.x(), left + kMinStretch), w);
    if (g == DTAG_BOTTOM_LEFT || g == DTAG_BOTTOM_RIGHT || g == DTAG_BOTTOM)
        past_bottom = std::min(std::max(q.y(), top + kMinStretch), h);
    return QRect(left, top, std::max(1, past_right - left), std::max(1, past_bottom - top));
}

// This function is not const because the ended states are committed here: the shown rect becomes
// the new anchor and end, and the state returns to SelDrawn.
QRect PictureBox::liveRect()
{
    switch (m_selState) {
    case SelMoving:
    case SelMoveEnded: {
        QRect r = rectOf(m_anchor, m_end);
        const int w = m_bounds.width();
        const int h = m_bounds.height();
        QPoint d = m_current - m_press;
        // The offset is clamped so the rect stays on the page. With width 200 and r spanning x
        // 150..189, a delta of 30 shrinks to 199-189=10.
        d.setX(std::max(std::min(d.x(), w - 1 - r.right()), -r.left()));
        d.setY(std::max(std::min(d.y(), h - 1 - r.bottom()), -r.top()));
        r.translate(d);
        if (m_selState == SelMoveEnded) {
            m_anchor += d;
            m_end += d;
            m_press = m_current = QPoint(0, 0);
            m_selState = SelDrawn;
        }
        return r;
    }
    case SelStretching:
    case SelStretchEnded: {
        const QRect r = stretchedRect();
        if (m_selState == SelStretchEnded) {
            m_anchor = r.topLeft();
            // m_end is the exclusive corner, so rectOf(m_anchor, m_end) rebuilds exactly r.
            m_end = QPoint(r.x() + r.width(), r.y() + r.height());
            m_selState = SelDrawn;
        }
        return r;
    }
    default:
        return rectOf(m_anchor, m_end);
    }
}

void PictureBox::paintSelection(QPainter &painter)
{
    QPen pen(QColor(Qt::red), 1.0, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
    painter.setPen(pen);
    // The painter is already translated and scaled, so everything here is in image pixels. The
    // whole page is dimmed, and the selected part is then redrawn undimmed from the pixmap.
    painter.fillRect(m_bounds, QColor(0, 0, 0, 100));
    if (m_selState == SelNone)
        return;

    m_recorded = liveRect();
    // The rect is intersected with the pixmap so the source area of drawPixmap stays inside it.
    const QRect shown = m_recorded & m_pixmap.rect();
    if (!shown.isEmpty())
        painter.drawPixmap(shown.topLeft(), m_pixmap, shown);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m_recorded);

    pen.setColor(QColor(Qt::blue));
    painter.setPen(pen);
    painter.setBrush(QColor(0, 174, 255));
    // Handles keep about six screen pixels at any zoom.
    const double side = m_zoom > 0.0 ? std::min(6.0 / m_zoom, kFarAway) : kFarAway;
    // At zoom 0.5 the side is 12, so each handle is a 12x12 square centred on its point. At zoom 4
    // the side is 1.5, which truncates to 1.
    const int n = boundedInt(side);
    const double half = side / 2.0;
    const int l = m_recorded.left();
    const int t = m_recorded.top();
    const int r = m_recorded.right();
    const int b = m_recorded.bottom();
    const int mx = (l + r) / 2;
    const int my = (t + b) / 2;
    // The order is top-left, top-right, bottom-left, bottom-right, left, top, right, bottom, which
    // matches DTAG_STATUS minus one.
    const QPoint centres[8] = {{l, t}, {r, t}, {l, b}, {r, b}, {l, my}, {mx, t}, {r, my}, {mx, b}};
    for (int i = 0; i < 8; ++i) {
        m_handles[i] = QRect(boundedInt(centres[i].x() - half), boundedInt(centres[i].y() - half), n, n);
        // Above zoom 6 the side is below 1, so n is 0. The handles are then empty, are not drawn,
        // and cannot be hit by handleAt.
        if (!m_handles[i].isEmpty())
            painter.drawRect(m_handles[i]);
    }
}

void PictureBox::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;

    const QSize vp = viewportSize();
    const int pw = m_pixmap.width();
    const int ph = m_pixmap.height();
    QPoint offset(0, 0);
    // Fit mode uses the largest factor that fits the viewport. A 1600x1000 page in an 800x600
    // viewport gives k=min(0.5,0.6)=0.5 and offset (0,50). The pixmap is rebuilt only when k
    // changes, so repeated paints at one size reuse it.
    if (m_mode == FitMode) {
        setFixedSize(vp);
        const double k = std::min(double(vp.width()) / pw, double(vp.height()) / ph);
        offset = QPoint(boundedInt((vp.width() - pw * k) / 2), boundedInt((vp.height() - ph * k) / 2));
        if (k != m_zoom) {
            m_zoom = k;
            rebuildPixmap(true);
        }
    } else {
        const double sw = pw * m_zoom;
        const double sh = ph * m_zoom;
        // An axis that fits the viewport is centred and takes the viewport's size. When both axes
        // overflow, the size stays as fixToScaledSize set it and the offset is zero.
        const bool narrow = sw <= vp.width();
        const bool low = sh <= vp.height();
        if (narrow && low) {
            setFixedSize(vp);
            offset = QPoint(boundedInt((vp.width() - sw) / 2), boundedInt((vp.height() - sh) / 2));
        } else if (narrow) {
            setFixedSize(vp.width(), std::min(boundedInt(sh), QWIDGETSIZE_MAX));
            offset = QPoint(boundedInt((vp.width() - sw) / 2), 0);
        } else if (low) {
            setFixedSize(std::min(boundedInt(sw), QWIDGETSIZE_MAX), vp.height());
            offset = QPoint(0, boundedInt((vp.height() - sh) / 2));
        }
    }
    m_offset = offset;
    // m_bounds and m_offset are set only here, so mouse handling before the first paint sees an
    // empty page and ignores presses.
    m_bounds = QRect(0, 0, pw, ph);

    QPainter painter(this);
    painter.setBackground(m_background);
    painter.eraseRect(0, 0, width(), height());
    painter.translate(m_offset);
    // Translating before scaling keeps the offset in screen pixels, which is the order
    // toImagePoint undoes.
    painter.scale(m_zoom, m_zoom);
    painter.drawPixmap(0, 0, m_pixmap);
    if (m_editMode != EditNone)
        paintSelection(painter);
}
