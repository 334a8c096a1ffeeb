// The page viewer: paints the shown page fitted to the scroll area or at a zoom factor, and
// carries the rectangle selection of the wipe-white and clear-border operations. It owns the
// display state (mode, factor, paint offset, image bounds) and the selection state machine.
#pragma once

#include <QBrush>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

// Handles of the selection rectangle, numbered as the hit test and the cursor table use them.
enum DTAG_STATUS {
    DTAG_NONE = 0,
    DTAG_TOP_LEFT = 1,
    DTAG_TOP_RIGHT = 2,
    DTAG_BOTTOM_LEFT = 3,
    DTAG_BOTTOM_RIGHT = 4,
    DTAG_LEFT = 5,
    DTAG_TOP = 6,
    DTAG_RIGHT = 7,
    DTAG_BOTTOM = 8
};

class PictureBox : public QWidget
{
    Q_OBJECT
public:
    enum DisplayMode { FitMode = 0, ScaledMode = 1 };
    enum EditMode { EditNone = 0, EditWipeWhite = 1, EditClearBorder = 2 };
    enum SelectionState {
        SelNone = 0,
        SelDrawing = 1,
        SelDrawn = 2,
        SelMoving = 3,
        SelMoveEnded = 4,
        SelStretching = 5,
        SelStretchEnded = 6
    };

    explicit PictureBox(QWidget *parent = nullptr);

    // Shows the image; a null image clears the viewer and gives false.
    bool setImage(QImage &image);
    void clearpaint();
    void setRipewhiteEnable(int mode, bool drag);

    int displayMode() const { return m_mode; }
    double zoomFactor() const { return m_zoom; }
    QPoint paintOffset() const { return m_offset; }
    QRect imageBounds() const { return m_bounds; }
    bool hasImage() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    int editMode() const { return m_editMode; }
    bool dragFlag() const { return m_drag; }
    int selectionState() const { return m_selState; }
    QRect recordedRect() const { return m_recorded; }
    // Where handle 1..8 was last painted, in image pixels; empty for any other number.
    QRect handleRect(int handle) const;

public slots:
    void setBackground(QBrush brush);
    void setMode(int mode);
    void setautosize();
    void zoomout();
    void zoomin();
    void setrealsize(double factor);

signals:
    void selected(QRect rect, int mode);
    void sendScrollBarValue(int x, int y);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildPixmap(bool smooth);
    void applyZoom(double factor);
    void fixToScaledSize();
    QSize viewportSize() const;
    QPoint toImagePoint(const QPoint &widgetPos) const;
    QPoint clampToPage(const QPoint &p) const;
    DTAG_STATUS handleAt(const QPoint &p) const;
    QRect liveRect();
    QRect stretchedRect() const;
    void paintSelection(QPainter &painter);
    void clearSelection();

    QImage m_image;
    QPixmap m_pixmap;
    QBrush m_background;
    int m_mode = FitMode;
    double m_zoom = 0.0;
    QPoint m_offset;
    QRect m_bounds;

    int m_editMode = EditNone;
    bool m_drag = false;
    int m_selState = SelNone;
    QPoint m_anchor;
    QPoint m_end;
    QPoint m_press;
    QPoint m_current;
    DTAG_STATUS m_grabbed = DTAG_NONE;
    QRect m_recorded;
    QRect m_handles[8];
};
