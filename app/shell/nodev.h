// The small dialog that says scanners are being searched, or that none was found.
#pragma once

#include <QDialog>

namespace Ui { class nodev; }
class QMovie;

class nodev : public QDialog
{
    Q_OBJECT
public:
    explicit nodev(QWidget *parent = nullptr);
    ~nodev() override;

public slots:
    void searchdev_or_error(bool searching, bool found);
    void on_error_sure_clicked();

private:
    Ui::nodev *ui;
    QMovie *animation;
};
