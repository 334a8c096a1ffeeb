// The scroll area around the page viewer. Besides the scroll bars it scrolls by dragging with
// the left button when the main window's drag mode is on; it owns that drag state.
#pragma once

#include <QPoint>
#include <QScrollArea>

class MyScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit MyScrollArea(QWidget *parent = nullptr);
    void setMouseMoveEnable(bool enable);
    bool mouseMoveEnabled() const { return m_dragScrolling; }

public slots:
    void setScrollBar(int x, int y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_dragScrolling = false;
    bool m_pressed = false;
    bool m_moved = false;
    QPoint m_lastPos;
};
