// The page list widget: pressing arms a drag of the selected pages, the list's own drop puts
// copies of them before the page under the drop point, and the drag then swaps the copies in
// for the originals once the page table has taken the new order.
#include "QMyListWidget.h"

#include "PageListTable.h"

#include <QDrag>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <algorithm>

namespace {
// Manhattan distance in widget pixels that the pointer must pass after a press before the page
// drag starts. Moving 30 right and 25 down (55) starts it, while 30 and 20 (exactly 50) does not.
const int kDragDistance = 50;
}

QMyListWidget::QMyListWidget(QWidget *parent) : QListWidget(parent)
{
    // Lets the list receive the enter, move and drop events of its own page drag; dropEvent then
    // turns away drops that do not come from that drag.
    setAcceptDrops(true);
}

void QMyListWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        pressPos = event->pos();
        pressedItem = itemAt(event->pos());
        if (pressedItem) {
            // With one item or none selected, the pressed item is dragged alone. With several
            // selected, the drag is armed only when the press lands on one of them.
            dragList = selectedItems();
            if (dragList.size() <= 1) {
                dragList = {pressedItem};
                armed = true;
            } else {
                armed = dragList.contains(pressedItem);
                // Orders the dragged items by the page number in their text, so the copies go in
                // ascending page order whatever the selection order was. The sort is stable, so
                // equal numbers keep their selection order.
                std::stable_sort(dragList.begin(), dragList.end(),
                                 [](QListWidgetItem *a, QListWidgetItem *b) {
                                     return a->text().toInt() < b->text().toInt();
                                 });
            }
        } else {
            dragList.clear();
        }
    }
    // The base handler still runs, so selection and current item follow the press as usual.
    QListWidget::mousePressEvent(event);
}

void QMyListWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Nothing pressed, or an unarmed press: the base class handles the move as ordinary list
    // behaviour.
    if (dragList.isEmpty() || !armed) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - pressPos).manhattanLength() <= kDragDistance)
        return;
    runPageDrag();
}

void QMyListWidget::runPageDrag()
{
    // Empties the list of copies, so only a drop made during this drag counts below.
    dropCopies.clear();
    auto *drag = new QDrag(this);
    drag->setMimeData(new QMimeData);
    // Blocks in a nested event loop until the drag ends. If the drop lands on this list, dropEvent
    // fills dropCopies and itemToMakeCurrent meanwhile.
    drag->exec(Qt::MoveAction);
    // Only our own drop put copies in; a drag accepted anywhere else must leave the list alone.
    if (dropCopies.isEmpty())
        return;
    const QList<QListWidgetItem *> copies = dropCopies;
    dropCopies.clear();
    // The originals still sit in the list beside their copies, so successToChangeOrder must skip
    // them when it collects and renumbers pages.
    leaving = QSet<QListWidgetItem *>(dragList.begin(), dragList.end());
    const bool changed = successToChangeOrder();
    // On success the originals go; on failure the copies go, which puts the list back in its old
    // order.
    const QList<QListWidgetItem *> gone = changed ? dragList : copies;
    leaving.clear();
    if (changed) {
        // copies[i] stands for dragList[i] because dropEvent appended the copies in dragList
        // order.
        for (int i = 0; i < dragList.size(); ++i)
            emit pageItemReplaced(dragList[i], copies[i]);
    }
    dragList.clear();
    pressedItem = nullptr;
    for (QListWidgetItem *item : gone)
        delete takeItem(row(item));
    if (!changed) {
        itemToMakeCurrent = nullptr;
        QMessageBox::critical(window(), tr("提示"), tr("无法更新页面表，页面顺序未改变：%1").arg(error));
        return;
    }
    emit setMyCurrentIndex(itemToMakeCurrent);
}

void QMyListWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A right release over empty space skips the base handler. Any right release still reports its
    // position.
    if (itemAt(event->pos()) || event->button() == Qt::LeftButton)
        QListWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton)
        emit myMouseReleaseEvent(event->pos());
}

void QMyListWidget::dragEnterEvent(QDragEnterEvent *event)
{
    // Every drag is accepted as a move here; the choice of which drops count is made only in
    // dropEvent.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QMyListWidget::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QMyListWidget::dropEvent(QDropEvent *event)
{
    // Drops from outside, unarmed drags and drops with nothing pressed are refused.
    if (event->source() != this || !armed || dragList.isEmpty()) {
        event->ignore();
        return;
    }
    QListWidgetItem *target = itemAt(event->pos());
    // A drop below the last item appends at the end. Dropping rows 0 and 1 onto row 4 puts the
    // copies at rows 4 and 5, and the item that was at row 4 moves to row 6.
    const int targetRow = target ? row(target) : count();
    for (int i = 0; i < dragList.size(); ++i) {
        auto *copy = new QListWidgetItem(*dragList[i]);
        insertItem(targetRow + i, copy);
        dropCopies.append(copy);
        if (dragList[i] == pressedItem)
            itemToMakeCurrent = copy;
    }
    // Disarming keeps a second drop in the same drag from inserting the copies again.
    armed = false;
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

bool QMyListWidget::successToChangeOrder()
{
    QList<int> ids;
    for (int i = 0; i < count(); ++i) {
        if (!leaving.contains(item(i)))
            ids.append(item(i)->text().toInt());
    }
    PageListTable table;
    // On failure the item texts are left as they were; only error is set.
    if (!table.reorderRows(ids)) {
        error = table.lastError();
        return false;
    }
    // Renumbers the remaining items from 1 with five digits, so the third one gets "00003".
    int number = 0;
    for (int i = 0; i < count(); ++i) {
        if (!leaving.contains(item(i)))
            item(i)->setText(QString::asprintf("%05d", ++number));
    }
    return true;
}
