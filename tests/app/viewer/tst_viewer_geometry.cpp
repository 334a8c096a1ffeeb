// Geometry of the page viewer inside its scroll area: fitting, zoom steps and their bounds,
// centring, pages without an image, and drag scrolling of the scroll area.
#include "MyScrollArea.h"
#include "PictureBox.h"

#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

// A scroll area whose viewport is exactly the given size: no frame, no visible scroll bars
// (their ranges still follow the viewer, so drag scrolling can be observed).
struct Viewer {
    explicit Viewer(QSize viewport)
    {
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(viewport);
        box = new PictureBox;
        area.setWidget(box);
        area.setWidgetResizable(true); // as the main window has it
        area.show();
    }
    void show(QSize page, QColor colour = Qt::white)
    {
        QImage image(page, QImage::Format_RGB32);
        image.fill(colour);
        QVERIFY(box->setImage(image));
        paint();
    }
    // Paints as the event loop would; a paint may fix the size, which asks for one more.
    void paint()
    {
        box->repaint();
        QCoreApplication::processEvents();
    }
    MyScrollArea area;
    PictureBox *box = nullptr;
};

} // namespace

class ViewerGeometryTest : public QObject
{
    Q_OBJECT
private slots:
    void fitsPageIntoViewport_data();
    void fitsPageIntoViewport();
    void firstZoomStepContinuesFromFittedSize();
    void zoomStepsStopAtTheirBounds();
    void scaledPageIsCentredOnShortAxes_data();
    void scaledPageIsCentredOnShortAxes();
    void newPageKeepsScaledFactor();
    void reductionsAreSmoothed_data();
    void reductionsAreSmoothed();
    void autosizeReturnsToFit();
    void withoutImageNothingChanges();
    void clearpaintKeepsModeAndFactor();
    void nullImageLeavesNoPage();
    void scrollBarCentresOnPoint();
    void dragScrollsAfterDeadZone();
    void dragScrollingOffScrollsNothing();
    void cursorFollowsDragFlag();
};

void ViewerGeometryTest::fitsPageIntoViewport_data()
{
    QTest::addColumn<QSize>("viewport");
    QTest::addColumn<QSize>("page");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QPoint>("offset");

    QTest::newRow("wide page") << QSize(800, 600) << QSize(2000, 1000) << 0.4 << QPoint(0, 100);
    QTest::newRow("tall page") << QSize(800, 600) << QSize(1000, 2000) << 0.3 << QPoint(250, 0);
    QTest::newRow("small page is enlarged") << QSize(800, 600) << QSize(100, 50) << 8.0 << QPoint(0, 100);
    QTest::newRow("odd remainder truncated") << QSize(801, 600) << QSize(100, 100) << 6.0 << QPoint(100, 0);
}

void ViewerGeometryTest::fitsPageIntoViewport()
{
    QFETCH(QSize, viewport);
    QFETCH(QSize, page);
    QFETCH(double, factor);
    QFETCH(QPoint, offset);

    Viewer v(viewport);
    v.show(page);
    QCOMPARE(v.box->displayMode(), int(PictureBox::FitMode));
    QCOMPARE(v.box->zoomFactor(), factor);
    QCOMPARE(v.box->paintOffset(), offset);
    QCOMPARE(v.box->size(), viewport);
    QCOMPARE(v.box->imageBounds(), QRect(0, 0, page.width(), page.height()));
}

void ViewerGeometryTest::firstZoomStepContinuesFromFittedSize()
{
    Viewer v(QSize(800, 600));
    v.show(QSize(2000, 1000));
    QCOMPARE(v.box->zoomFactor(), 0.4);

    v.box->zoomout();
    QCOMPARE(v.box->displayMode(), int(PictureBox::ScaledMode));
    QCOMPARE(v.box->zoomFactor(), 0.5);
    QCOMPARE(v.box->size(), QSize(1000, 500));

    v.paint();
    QCOMPARE(v.box->size(), QSize(1000, 600));
    QCOMPARE(v.box->paintOffset(), QPoint(0, 50));
}

void ViewerGeometryTest::zoomStepsStopAtTheirBounds()
{
    Viewer v(QSize(400, 300));
    v.show(QSize(200, 100));

    v.box->setrealsize(1.0);
    for (int i = 0; i < 19; ++i) {
        const double before = v.box->zoomFactor();
        v.box->zoomout();
        QVERIFY2(v.box->zoomFactor() > before, qPrintable(QString("step %1 not taken").arg(i + 1)));
    }
    const double top = v.box->zoomFactor();
    QVERIFY(qAbs(top - 2.9) < 1e-9);
    v.box->zoomout();
    QCOMPARE(v.box->zoomFactor(), top);

    v.box->setrealsize(2.9);
    v.box->zoomout();
    QCOMPARE(v.box->zoomFactor(), 2.9);

    // Ten steps down from 1.0 leave a tiny positive residue, which is still a valid factor.
    v.box->setrealsize(1.0);
    for (int i = 0; i < 10; ++i)
        v.box->zoomin();
    const double residue = v.box->zoomFactor();
    QVERIFY(residue > 0.0 && residue < 1e-12);
    QCOMPARE(v.box->size(), QSize(0, 0));
    v.paint();
    v.box->zoomin();
    QCOMPARE(v.box->zoomFactor(), residue);

    // At that factor every widget point maps far outside the page: a press starts nothing.
    // The viewer has no size left to click on, so the press is handed to it directly.
    v.box->setRipewhiteEnable(0, false);
    v.box->setRipewhiteEnable(1, false);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(v.box, &press);
    QCOMPARE(v.box->selectionState(), int(PictureBox::SelNone));
}

void ViewerGeometryTest::scaledPageIsCentredOnShortAxes_data()
{
    QTest::addColumn<QSize>("page");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QPoint>("offset");

    // Viewport 800 x 600 throughout.
    QTest::newRow("smaller on both axes") << QSize(300, 200) << 1.0 << QSize(800, 600) << QPoint(250, 200);
    QTest::newRow("taller than viewport") << QSize(300, 400) << 2.0 << QSize(800, 800) << QPoint(100, 0);
    QTest::newRow("wider than viewport") << QSize(500, 100) << 2.0 << QSize(1000, 600) << QPoint(0, 200);
    QTest::newRow("larger on both axes") << QSize(500, 400) << 2.0 << QSize(1000, 800) << QPoint(0, 0);
    QTest::newRow("fractional centre truncated") << QSize(301, 201) << 1.0 << QSize(800, 600) << QPoint(249, 199);
}

void ViewerGeometryTest::scaledPageIsCentredOnShortAxes()
{
    QFETCH(QSize, page);
    QFETCH(double, factor);
    QFETCH(QSize, widget);
    QFETCH(QPoint, offset);

    Viewer v(QSize(800, 600));
    v.show(page, Qt::red);
    v.box->setrealsize(factor);
    v.paint();
    QCOMPARE(v.box->size(), widget);
    QCOMPARE(v.box->paintOffset(), offset);

    // The page really lands there: its first pixel at the offset, the background before it.
    const QImage shot = v.box->grab().toImage();
    QCOMPARE(QColor(shot.pixel(offset)), QColor(Qt::red));
    if (offset.x() > 0)
        QVERIFY(QColor(shot.pixel(offset.x() - 1, offset.y())) != QColor(Qt::red));
    if (offset.y() > 0)
        QVERIFY(QColor(shot.pixel(offset.x(), offset.y() - 1)) != QColor(Qt::red));
}

void ViewerGeometryTest::newPageKeepsScaledFactor()
{
    Viewer v(QSize(800, 600));
    v.show(QSize(400, 300));
    v.box->setrealsize(2.0);
    v.paint();

    QImage next(1000, 500, QImage::Format_RGB32);
    next.fill(Qt::white);
    QVERIFY(v.box->setImage(next));
    QCOMPARE(v.box->displayMode(), int(PictureBox::ScaledMode));
    QCOMPARE(v.box->zoomFactor(), 2.0);
    QCOMPARE(v.box->size(), QSize(2000, 1000));
    v.paint();
    QCOMPARE(v.box->imageBounds(), QRect(0, 0, 1000, 500));
}

void ViewerGeometryTest::reductionsAreSmoothed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("smooth");

    QTest::newRow("fitted below 1") << "fit" << true;
    QTest::newRow("preset below 1") << "preset 0.5" << true;
    QTest::newRow("zoom step below 1") << "step" << true;
    QTest::newRow("new page at a scaled factor") << "new page" << true;
    QTest::newRow("preset above 1") << "preset 2" << false;
}

// A one-pixel checkerboard drawn at a reduced size shows grey only when the reduction was
// smoothed; unsmoothed, every screen pixel is one black or white page pixel.
void ViewerGeometryTest::reductionsAreSmoothed()
{
    QFETCH(QString, how);
    QFETCH(bool, smooth);

    QImage checker(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < checker.height(); ++y)
        for (int x = 0; x < checker.width(); ++x)
            checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QImage plain(100, 100, QImage::Format_RGB32);
    plain.fill(Qt::white);

    Viewer v(QSize(400, 300));
    if (how == "new page") {
        QVERIFY(v.box->setImage(plain));
        v.box->setrealsize(0.5);
        QVERIFY(v.box->setImage(checker));
    } else {
        QVERIFY(v.box->setImage(checker));
        v.paint();
        if (how == "preset 0.5")
            v.box->setrealsize(0.5);
        else if (how == "step") {
            v.box->setrealsize(0.6);
            v.box->zoomin();
        } else if (how == "preset 2")
            v.box->setrealsize(2.0);
    }
    v.paint();

    const QImage shot = v.box->grab().toImage();
    const QPoint o = v.box->paintOffset();
    int grey = 0;
    int samples = 0;
    for (int y = 20; y < 120; y += 7) {
        for (int x = 20; x < 180; x += 11) {
            const int value = qGray(shot.pixel(o + QPoint(x, y)));
            grey += value > 40 && value < 215;
            ++samples;
        }
    }
    QCOMPARE(grey, smooth ? samples : 0);
}

void ViewerGeometryTest::autosizeReturnsToFit()
{
    Viewer v(QSize(800, 600));
    v.show(QSize(2000, 1000));
    v.box->setrealsize(1.0);
    v.paint();
    QCOMPARE(v.box->size(), QSize(2000, 1000));

    v.box->setautosize();
    QCOMPARE(v.box->displayMode(), int(PictureBox::FitMode));
    QCOMPARE(v.box->size(), QSize(800, 600));
    // The size limits are lifted until the next paint fixes the size again.
    QCOMPARE(v.box->minimumSize(), QSize(0, 0));
    QCOMPARE(v.box->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    v.paint();
    QCOMPARE(v.box->zoomFactor(), 0.4);
    QCOMPARE(v.box->paintOffset(), QPoint(0, 100));
}

void ViewerGeometryTest::withoutImageNothingChanges()
{
    Viewer v(QSize(800, 600));
    const QSize before = v.box->size();
    v.box->zoomout();
    v.box->zoomin();
    v.box->setautosize();
    QCOMPARE(v.box->zoomFactor(), 0.0);
    QCOMPARE(v.box->displayMode(), int(PictureBox::FitMode));
    QCOMPARE(v.box->size(), before);

    // A preset is remembered even without a page, and the first page is shown at it.
    v.box->setrealsize(0.5);
    QCOMPARE(v.box->zoomFactor(), 0.5);
    QCOMPARE(v.box->displayMode(), int(PictureBox::FitMode));
}

void ViewerGeometryTest::clearpaintKeepsModeAndFactor()
{
    Viewer v(QSize(800, 600));
    v.show(QSize(400, 300), Qt::red);
    v.box->setrealsize(1.5);
    v.paint();
    v.box->clearpaint();
    v.paint();
    QVERIFY(!v.box->hasImage());
    QCOMPARE(v.box->displayMode(), int(PictureBox::ScaledMode));
    QCOMPARE(v.box->zoomFactor(), 1.5);

    v.box->zoomout();
    v.box->zoomin();
    QCOMPARE(v.box->zoomFactor(), 1.5);

    // Nothing of the page is left on screen.
    const QImage shot = v.area.grab().toImage();
    for (int y = 0; y < shot.height(); y += 37)
        for (int x = 0; x < shot.width(); x += 41)
            QVERIFY(QColor(shot.pixel(x, y)) != QColor(Qt::red));
}

// A page that could not be read is no reason to go on showing the page before it.
void ViewerGeometryTest::nullImageLeavesNoPage()
{
    Viewer v(QSize(800, 600));
    v.show(QSize(2000, 1000), Qt::red);
    QImage none;
    QVERIFY(!v.box->setImage(none));
    QVERIFY(!v.box->hasImage());
    v.paint();
    const QImage shot = v.area.grab().toImage();
    for (int y = 0; y < shot.height(); y += 37)
        for (int x = 0; x < shot.width(); x += 41)
            QVERIFY(QColor(shot.pixel(x, y)) != QColor(Qt::red));
}

void ViewerGeometryTest::scrollBarCentresOnPoint()
{
    Viewer v(QSize(400, 300));
    v.show(QSize(1000, 1000));
    v.box->setrealsize(2.0);
    v.paint();
    v.area.setScrollBar(1001, 701);
    QCOMPARE(v.area.horizontalScrollBar()->value(), 1001 - 200);
    QCOMPARE(v.area.verticalScrollBar()->value(), 701 - 150);
}

void ViewerGeometryTest::dragScrollsAfterDeadZone()
{
    Viewer v(QSize(400, 300));
    v.show(QSize(1000, 1000));
    v.box->setrealsize(1.0);
    v.paint();
    v.area.setMouseMoveEnable(true);
    QScrollBar *h = v.area.horizontalScrollBar();
    QScrollBar *vb = v.area.verticalScrollBar();
    h->setValue(300);
    vb->setValue(300);

    // Positions relative to the scroll area, which stays put while the viewer moves under it.
    QTest::mousePress(&v.area, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(&v.area, QPoint(202, 150)); // the drag starts at the first move
    QTest::mouseMove(&v.area, QPoint(211, 141)); // 9 pixels on each axis: still a click
    QCOMPARE(h->value(), 300);
    QCOMPARE(vb->value(), 300);
    QTest::mouseMove(&v.area, QPoint(212, 150)); // 10 pixels: the page follows the pointer
    QCOMPARE(h->value(), 290);
    QCOMPARE(vb->value(), 300);
    QTest::mouseMove(&v.area, QPoint(210, 147)); // once moving, even small steps scroll
    QCOMPARE(h->value(), 292);
    QCOMPARE(vb->value(), 303);
    QTest::mouseRelease(&v.area, Qt::LeftButton, {}, QPoint(210, 147));

    // A new drag has its own dead zone.
    QTest::mousePress(&v.area, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(&v.area, QPoint(100, 100));
    QTest::mouseMove(&v.area, QPoint(105, 95));
    QCOMPARE(h->value(), 292);
    QCOMPARE(vb->value(), 303);
    QTest::mouseRelease(&v.area, Qt::LeftButton, {}, QPoint(105, 95));
}

void ViewerGeometryTest::dragScrollingOffScrollsNothing()
{
    Viewer v(QSize(400, 300));
    v.show(QSize(1000, 1000));
    v.box->setrealsize(1.0);
    v.paint();
    v.area.horizontalScrollBar()->setValue(300);
    QTest::mousePress(&v.area, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(&v.area, QPoint(202, 150));
    QTest::mouseMove(&v.area, QPoint(260, 150));
    QTest::mouseRelease(&v.area, Qt::LeftButton, {}, QPoint(260, 150));
    QCOMPARE(v.area.horizontalScrollBar()->value(), 300);
}

void ViewerGeometryTest::cursorFollowsDragFlag()
{
    Viewer v(QSize(400, 300));
    v.show(QSize(1000, 1000));
    v.box->setRipewhiteEnable(0, true);
    QCOMPARE(v.box->cursor().shape(), Qt::OpenHandCursor);
    QTest::mousePress(&v.area, Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(v.box->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(&v.area, Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(v.box->cursor().shape(), Qt::OpenHandCursor);

    v.box->setRipewhiteEnable(0, false);
    QCOMPARE(v.box->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(&v.area, Qt::LeftButton, {}, QPoint(200, 150));
    QCOMPARE(v.box->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseRelease(&v.area, Qt::LeftButton, {}, QPoint(200, 150));
}

QTEST_MAIN(ViewerGeometryTest)
#include "tst_viewer_geometry.moc"
