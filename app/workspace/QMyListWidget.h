// The page list widget: thumbnails of the scanned pages. Minimal form until the page list lands.
#pragma once

#include <QListWidget>

class QMyListWidget : public QListWidget
{
    Q_OBJECT
public:
    explicit QMyListWidget(QWidget *parent = nullptr);
signals:
    void myMouseReleaseEvent(const QPoint &pos);
    void setMyCurrentIndex(QListWidgetItem *item);
};
