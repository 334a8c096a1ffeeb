// The page list widget: the column of page thumbnails. Besides the standard list behaviour it
// owns the reordering of pages by dragging them within the list (the drag state from the press
// to the drop) and rewrites the page table to follow the new order.
#pragma once

#include <QList>
#include <QListWidget>
#include <QPoint>
#include <QSet>

class QMyListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit QMyListWidget(QWidget *parent = nullptr);

    // Rewrites the page table in list order and renumbers the items; the items the running drag
    // is about to remove are left out. False (table and texts unchanged) when the table could
    // not be rewritten; the reason is in lastError().
    bool successToChangeOrder();
    QString lastError() const { return error; }

signals:
    void myMouseReleaseEvent(const QPoint &pos);
    void setMyCurrentIndex(QListWidgetItem *item);
    // A drag put `copy` in the place of `original`, which is destroyed right after this signal:
    // whatever points at the original page item follows it to the copy.
    void pageItemReplaced(QListWidgetItem *original, QListWidgetItem *copy);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void runPageDrag();

    bool armed = false;
    QPoint pressPos;
    QList<QListWidgetItem *> dragList;
    QListWidgetItem *itemToMakeCurrent = nullptr;
    QListWidgetItem *pressedItem = nullptr;
    // Copies that our own drop inserted during the running drag, and the originals they replace.
    QList<QListWidgetItem *> dropCopies;
    QSet<QListWidgetItem *> leaving;
    QString error;
};
