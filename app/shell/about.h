// The about dialog of the main window.
#pragma once

#include <QDialog>

namespace Ui { class about; }

class about : public QDialog
{
    Q_OBJECT
public:
    explicit about(QWidget *parent = nullptr);
    ~about() override;

public slots:
    void on_pushButton_clicked();

private:
    Ui::about *ui;
};
