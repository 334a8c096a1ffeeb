// The deskew window: previews the shown page turned by the angle of its slider and spin box
// against a red frame of the unturned page, and reports the chosen angle. The previewed page and
// the preview size are process-wide, as the window is created once and shown again per deskew.
#pragma once

#include <QImage>
#include <QMainWindow>

namespace Ui {
class imagemagick;
}

// The page last loaded for a deskew preview; kept until the next deskew loads another.
extern QImage sourceImage;
// Preview size of the last paint: ratio of page to preview, preview width and height.
extern float ww_r;
extern float ww_x;
extern float ww_y;

class imagemagick : public QMainWindow
{
    Q_OBJECT
public:
    explicit imagemagick(QWidget *parent = nullptr);
    ~imagemagick() override;

    void setImage(const char *path);
    void setrotate(int angle);
    int rotation() const;

signals:
    void mimagemagick(int angle);

private slots:
    void on_horizontalSlider_valueChanged(int value);
    void on_sure_clicked();
    void on_cancel_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::imagemagick *ui;
};
