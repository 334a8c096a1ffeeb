// Minimal page list widget.
#include "QMyListWidget.h"

QMyListWidget::QMyListWidget(QWidget *parent) : QListWidget(parent) {}
