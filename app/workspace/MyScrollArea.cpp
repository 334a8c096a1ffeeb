// Drag scrolling of the viewer's scroll area. The viewer leaves its mouse events unaccepted
// outside the edit modes, so they bubble up to this widget, where its own event filter turns
// left-button drags into scroll bar movements.
#include "MyScrollArea.h"

#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdlib>

namespace {
// A drag that stays this close to where it began is a shaky click, not a scroll.
constexpr int kDeadZone = 9;
}

MyScrollArea::MyScrollArea(QWidget *parent) : QScrollArea(parent)
{
    installEventFilter(this);
}

void MyScrollArea::setMouseMoveEnable(bool enable)
{
    m_dragScrolling = enable;
}

void MyScrollArea::setScrollBar(int x, int y)
{
    horizontalScrollBar()->setValue(x - width() / 2);
    verticalScrollBar()->setValue(y - height() / 2);
}

bool MyScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (m_dragScrolling && event->type() == QEvent::MouseMove) {
        auto *move = static_cast<QMouseEvent *>(event);
        if (move->buttons() & Qt::LeftButton) {
            // Global positions: the viewer moves under the pointer while it scrolls.
            const QPoint pos = move->globalPos();
            if (!m_pressed) {
                m_pressed = true;
                m_moved = false;
                m_lastPos = pos;
                return true;
            }
            const QPoint d = pos - m_lastPos;
            if (m_moved || std::abs(d.x()) > kDeadZone || std::abs(d.y()) > kDeadZone) {
                m_moved = true;
                horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
                verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
                m_lastPos = pos;
                return true;
            }
        }
    } else if (m_dragScrolling && event->type() == QEvent::MouseButtonRelease) {
        m_pressed = false;
    }
    event->ignore();
    return QScrollArea::eventFilter(watched, event);
}
