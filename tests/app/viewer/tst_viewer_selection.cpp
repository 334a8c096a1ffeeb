// The viewer's rectangle selection driven by real mouse and key events: drawing, moving and
// stretching with their limits, the handles, confirming with Delete and abandoning with the
// right button, what the overlay paints, and the cursor shapes.
#include "MyScrollArea.h"
#include "PictureBox.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// With both scroll bars off and no frame, the 400 x 300 page in the 600 x 400 viewport is centred
// at ((600 - 400) / 2, (400 - 300) / 2), which is (100, 50).
const QSize kViewport(600, 400);
const QSize kPage(400, 300);

// A 400 x 300 white page at factor 1.0 in a 600 x 400 viewport: the page sits at (100, 50).
// Mouse positions are given in image pixels and sent to the scroll area, as on screen.
struct Rig {
    Rig()
    {
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area.resize(kViewport);
        box = new PictureBox;
        box->setFocusPolicy(Qt::StrongFocus);
        area.setWidget(box);
        area.setWidgetResizable(true); // as the main window has it
        area.show();
        QImage page(kPage, QImage::Format_RGB32);
        page.fill(Qt::white);
        // Setting the factor to 1.0 after the page leaves fit mode. Fitted, 400 x 300 in 600 x 400
        // would take min(1.5, 1.333) = 1.333, and image pixels would not map one to one.
        box->setImage(page);
        box->setrealsize(1.0);
        // The paint settles the widget size and paint offset, which at() reads.
        paint();
    }
    void paint()
    {
        box->repaint();
        QCoreApplication::processEvents();
    }
    // Mode 0 leaves any edit mode and drops the selection, as keysOutsideEditModeSendNothing and
    // oldHandlePlaceStartsNewRectangle show, so each entry starts with no rectangle.
    void enter(int mode)
    {
        box->setRipewhiteEnable(0, false);
        box->setRipewhiteEnable(mode, false);
        paint();
    }
    // Maps an image pixel to a scroll-area position by scaling with the zoom factor, rounding and
    // adding the paint offset; at factor 1, (150, 150) becomes (250, 200).
    QPoint at(QPoint image) const
    {
        const double f = box->zoomFactor();
        return box->paintOffset() + QPoint(qRound(image.x() * f), qRound(image.y() * f));
    }
    void press(QPoint image, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(&area, button, {}, at(image));
    }
    void move(QPoint image) { QTest::mouseMove(&area, at(image)); }
    void release(QPoint image) { QTest::mouseRelease(&area, Qt::LeftButton, {}, at(image)); }
    // Finishes a drag that a press started.
    void dragTo(QPoint to)
    {
        move(to);
        release(to);
        paint();
    }
    void drag(QPoint from, QPoint to)
    {
        press(from);
        dragTo(to);
    }
    // The selection (100, 100) to (200, 200): columns and rows 100 to 199.
    void square()
    {
        // Its size is the distance between the end points on each axis, 200 - 100 = 100.
        enter(1);
        drag({100, 100}, {200, 200});
        QCOMPARE(box->recordedRect(), QRect(100, 100, 100, 100));
    }
    MyScrollArea area;
    PictureBox *box = nullptr;
};

// Grabs the square at `grab`, which must start the `grabbed` state, drags it to `to` and checks
// that the selection ends drawn as `expected` and stays there: the drag is committed.
void dragSquare(QPoint grab, int grabbed, QPoint to, const QRect &expected)
{
    Rig r;
    r.square();
    r.press(grab);
    // The state right after the press tells whether the press landed inside the square (SelMoving)
    // or on a handle (SelStretching).
    QCOMPARE(r.box->selectionState(), grabbed);
    r.dragTo(to);
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawn));
    QCOMPARE(r.box->recordedRect(), expected);
    r.paint();
    QCOMPARE(r.box->recordedRect(), expected);
}

} // namespace

class ViewerSelectionTest : public QObject
{
    Q_OBJECT
private slots:
    void clickSelectsOnePixelAndDeleteSendsIt();
    void drawingStaysOnPage_data();
    void drawingStaysOnPage();
    void movingFollowsPointerWithinPage_data();
    void movingFollowsPointerWithinPage();
    void stretchingMovesGrabbedEdges_data();
    void stretchingMovesGrabbedEdges();
    void cornerHandleWinsOverInside();
    void pressAloneLeavesSelectionInPlace();
    void tinySelectionGrabsTopLeftHandleFirst();
    void oldHandlePlaceStartsNewRectangle();
    void handlesKeepScreenSize_data();
    void handlesKeepScreenSize();
    void widgetPointsMapToImagePixels_data();
    void widgetPointsMapToImagePixels();
    void rightButtonAbandonsSelectionAndMode();
    void deleteRightAfterEnteringSendsEmptyRect();
    void keysOutsideEditModeSendNothing();
    void pressOutsidePageIsIgnored();
    void selectionSurvivesNewPageAndZoom();
    void overlayDarkensAllButSelection();
    void cursorsDuringMoveAndStretch();
};

void ViewerSelectionTest::clickSelectsOnePixelAndDeleteSendsIt()
{
    Rig r;
    r.enter(1);
    r.drag({120, 80}, {120, 80});
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawn));
    // A press and release on the same pixel still give a 1 x 1 rectangle rather than an empty one.
    QCOMPARE(r.box->recordedRect(), QRect(120, 80, 1, 1));

    QSignalSpy spy(r.box, &PictureBox::selected);
    QTest::keyClick(r.box, Qt::Key_Delete);
    QCOMPARE(spy.count(), 1);
    // The selected signal carries the rectangle in image pixels and the edit mode as its second
    // argument. After sending, the mode, the state and the rectangle are all cleared.
    QCOMPARE(spy.at(0).at(0).toRect(), QRect(120, 80, 1, 1));
    QCOMPARE(spy.at(0).at(1).toInt(), 1);
    QCOMPARE(r.box->editMode(), int(PictureBox::EditNone));
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelNone));
    QCOMPARE(r.box->recordedRect(), QRect());

    // The edit mode is gone, so a second Delete sends nothing.
    QTest::keyClick(r.box, Qt::Key_Delete);
    QCOMPARE(spy.count(), 1);
}

void ViewerSelectionTest::drawingStaysOnPage_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected");

    // On each axis the rectangle starts at the smaller end and takes the distance as its size, at
    // least 1. So (50, 60) to (20, 10) gives (20, 10) sized 30 x 50, and a zero width gives one
    // column.
    QTest::newRow("down and right") << QPoint(10, 20) << QPoint(110, 70) << QRect(10, 20, 100, 50);
    QTest::newRow("up and left") << QPoint(50, 60) << QPoint(20, 10) << QRect(20, 10, 30, 50);
    // Clamped to the page, the far end reaches its last pixel, which gives 300 x 200 for a start
    // at (100, 100) on a 400 x 300 page.
    QTest::newRow("beyond right and bottom reaches last pixel")
        << QPoint(100, 100) << QPoint(450, 330) << QRect(100, 100, 300, 200);
    QTest::newRow("beyond left and top stops at 0") << QPoint(100, 100) << QPoint(-40, -30) << QRect(0, 0, 100, 100);
    QTest::newRow("beyond right only") << QPoint(100, 100) << QPoint(420, 150) << QRect(100, 100, 300, 50);
    QTest::newRow("one column") << QPoint(30, 30) << QPoint(30, 90) << QRect(30, 30, 1, 60);
}

void ViewerSelectionTest::drawingStaysOnPage()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);

    Rig r;
    r.enter(2);
    r.press(from);
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawing));
    r.dragTo(to);
    QCOMPARE(r.box->recordedRect(), expected);

    QSignalSpy spy(r.box, &PictureBox::selected);
    QTest::keyClick(r.box, Qt::Key_Delete);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toRect(), expected);
    QCOMPARE(spy.at(0).at(1).toInt(), 2);
}

void ViewerSelectionTest::movingFollowsPointerWithinPage_data()
{
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected");

    // Pressed at (150, 150) inside the square (100, 100, 100, 100).
    QTest::newRow("5 pixels is a click") << QPoint(155, 150) << QRect(100, 100, 100, 100);
    // Moving has a dead zone of 5 image pixels on each axis from the press. From 6 pixels on, the
    // square follows the full offset, not just the part beyond the dead zone.
    QTest::newRow("5 pixels on both axes is a click") << QPoint(145, 155) << QRect(100, 100, 100, 100);
    QTest::newRow("6 pixels moves by 6") << QPoint(156, 150) << QRect(106, 100, 100, 100);
    QTest::newRow("6 pixels up") << QPoint(150, 144) << QRect(100, 94, 100, 100);
    // Clamping keeps the size and stops only the blocked axis. The pointer moved by (-130, +20),
    // so the left side stops at 0 while the top still goes to 120.
    QTest::newRow("past left border, vertical still applies") << QPoint(20, 170) << QRect(0, 120, 100, 100);
    // A move of (240, 140) would put the square at (340, 240); it stops where its last pixels are
    // 399 and 299.
    QTest::newRow("past right and bottom borders") << QPoint(390, 290) << QRect(300, 200, 100, 100);
}

void ViewerSelectionTest::movingFollowsPointerWithinPage()
{
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);

    dragSquare({150, 150}, int(PictureBox::SelMoving), to, expected);
}

void ViewerSelectionTest::stretchingMovesGrabbedEdges_data()
{
    QTest::addColumn<QPoint>("handle");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("expected");

    // Handle centres of the square (100, 100, 100, 100): corners at columns/rows 100 and 199,
    // edge midpoints at 149.
    QTest::newRow("left edge outwards") << QPoint(100, 149) << QPoint(40, 149) << QRect(40, 100, 160, 100);
    // The width never goes below 18: dragging the left edge past the right edge leaves it at 200 -
    // 18 = 182.
    QTest::newRow("left edge stops 18 before right edge")
        << QPoint(100, 149) << QPoint(300, 149) << QRect(182, 100, 18, 100);
    QTest::newRow("left edge stops at page border") << QPoint(100, 149) << QPoint(-30, 149) << QRect(0, 100, 200, 100);
    QTest::newRow("top edge upwards") << QPoint(149, 100) << QPoint(149, 50) << QRect(100, 50, 100, 150);
    QTest::newRow("right edge stops at page border")
        << QPoint(199, 149) << QPoint(450, 149) << QRect(100, 100, 300, 100);
    QTest::newRow("bottom edge stops 18 below top edge")
        << QPoint(149, 199) << QPoint(149, 20) << QRect(100, 100, 100, 18);
    QTest::newRow("bottom-right corner") << QPoint(199, 199) << QPoint(250, 260) << QRect(100, 100, 150, 160);
    // A corner applies the same limit on both axes, so the top-left corner stops at (182, 182).
    QTest::newRow("top-left corner towards the far corner")
        << QPoint(100, 100) << QPoint(300, 290) << QRect(182, 182, 18, 18);
    QTest::newRow("top-right corner") << QPoint(199, 100) << QPoint(230, 80) << QRect(100, 80, 130, 120);
    // The left edge stops at 0 and the bottom at the last row, 299, so the height becomes 200.
    QTest::newRow("bottom-left corner past the page")
        << QPoint(100, 199) << QPoint(-20, 320) << QRect(0, 100, 200, 200);
    // A side handle changes only its own edge; the vertical part of the move is dropped.
    QTest::newRow("vertical edge ignores vertical pointer movement")
        << QPoint(199, 149) << QPoint(240, 20) << QRect(100, 100, 140, 100);
}

void ViewerSelectionTest::stretchingMovesGrabbedEdges()
{
    QFETCH(QPoint, handle);
    QFETCH(QPoint, to);
    QFETCH(QRect, expected);

    dragSquare(handle, int(PictureBox::SelStretching), to, expected);
}

void ViewerSelectionTest::cornerHandleWinsOverInside()
{
    Rig r;
    r.square();
    // (102, 102) is inside the selection and on the top-left handle (97, 97, 6, 6).
    QVERIFY(r.box->handleRect(DTAG_TOP_LEFT).contains(QPoint(102, 102)));
    r.press({102, 102});
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelStretching));
    QCOMPARE(r.box->cursor().shape(), Qt::SizeFDiagCursor);
    r.release({102, 102});
}

void ViewerSelectionTest::pressAloneLeavesSelectionInPlace()
{
    Rig r;
    r.square();
    // A paint between the press and the first move must not show the selection elsewhere.
    r.press({150, 150});
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));
    r.release({150, 150});
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));

    // A press on the left-edge handle starts stretching, and a paint before any move must not
    // change the rectangle either.
    r.press({100, 149});
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelStretching));
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));
    r.release({100, 149});
}

void ViewerSelectionTest::tinySelectionGrabsTopLeftHandleFirst()
{
    Rig r;
    r.enter(1);
    r.drag({120, 80}, {120, 80});
    // All eight handles of a one-pixel selection lie on top of each other.
    for (int h = DTAG_TOP_LEFT; h <= DTAG_BOTTOM; ++h)
        QCOMPARE(r.box->handleRect(h), QRect(117, 77, 6, 6));
    r.press({120, 80});
    QCOMPARE(r.box->cursor().shape(), Qt::SizeFDiagCursor);
    // The top-left handle is picked, so dragging right and down pushes that corner towards the far
    // one. The 18-pixel minimum leaves it at 121 - 18 = 103 and 81 - 18 = 63.
    r.dragTo({150, 100});
    // The top-left corner follows only as far as the minimum size allows.
    QCOMPARE(r.box->recordedRect(), QRect(103, 63, 18, 18));
}

void ViewerSelectionTest::oldHandlePlaceStartsNewRectangle()
{
    Rig r;
    r.square();
    r.enter(1);
    r.press({100, 149});
    // After re-entering the mode no selection is left, so a press where the left handle was begins
    // a new drawing.
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawing));
    r.release({100, 149});
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(100, 149, 1, 1));
}

void ViewerSelectionTest::handlesKeepScreenSize_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<QRect>("topLeft");
    QTest::addColumn<QRect>("bottom");

    // Handle side trunc(6 / factor), placed at trunc(centre - side / 2).
    QTest::newRow("factor 1") << 1.0 << QRect(97, 97, 6, 6) << QRect(146, 196, 6, 6);
    // At factor 0.5 the side is 6 / 0.5 = 12, and the top-left handle starts at 100 - 6 = 94. At
    // factor 2 the side is 3, and it starts at trunc(100 - 1.5) = 98.
    QTest::newRow("factor 0.5") << 0.5 << QRect(94, 94, 12, 12) << QRect(143, 193, 12, 12);
    QTest::newRow("factor 2") << 2.0 << QRect(98, 98, 3, 3) << QRect(147, 197, 3, 3);
}

void ViewerSelectionTest::handlesKeepScreenSize()
{
    QFETCH(double, factor);
    QFETCH(QRect, topLeft);
    QFETCH(QRect, bottom);

    Rig r;
    r.square();
    r.box->setrealsize(factor);
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));
    QCOMPARE(r.box->handleRect(DTAG_TOP_LEFT), topLeft);
    QCOMPARE(r.box->handleRect(DTAG_BOTTOM), bottom);
    QCOMPARE(r.box->handleRect(0), QRect());
    QCOMPARE(r.box->handleRect(9), QRect());
}

void ViewerSelectionTest::widgetPointsMapToImagePixels_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<QPoint>("widgetPoint");
    QTest::addColumn<QPoint>("imagePoint");

    // Factor 2: the page fills 800 x 600 from (0, 0). Factor 0.5: 200 x 150 centred at (200, 125).
    QTest::newRow("factor 2 rounds down") << 2.0 << QPoint(201, 101) << QPoint(100, 50);
    // At factor 0.5, (251, 150) minus the offset (200, 125) is (51, 25), which divided by 0.5
    // gives (102, 50).
    QTest::newRow("factor 0.5") << 0.5 << QPoint(251, 150) << QPoint(102, 50);
    QTest::newRow("factor 1 with offset") << 1.0 << QPoint(399, 349) << QPoint(299, 299);
}

void ViewerSelectionTest::widgetPointsMapToImagePixels()
{
    QFETCH(double, factor);
    QFETCH(QPoint, widgetPoint);
    QFETCH(QPoint, imagePoint);

    Rig r;
    r.box->setrealsize(factor);
    r.paint();
    r.enter(1);
    // The click goes straight to the scroll area in widget coordinates, bypassing at(), so the
    // viewer's own mapping is what gets tested.
    QTest::mouseClick(&r.area, Qt::LeftButton, {}, widgetPoint);
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(imagePoint, QSize(1, 1)));
}

void ViewerSelectionTest::rightButtonAbandonsSelectionAndMode()
{
    Rig r;
    r.square();
    QSignalSpy spy(r.box, &PictureBox::selected);
    r.press({150, 150}, Qt::RightButton);
    QTest::mouseRelease(&r.area, Qt::RightButton, {}, r.at({150, 150}));
    // The right button sends selected once with an empty rectangle and mode 0. It also leaves the
    // edit mode and restores the arrow cursor.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toRect(), QRect());
    QCOMPARE(spy.at(0).at(1).toInt(), 0);
    QCOMPARE(r.box->editMode(), int(PictureBox::EditNone));
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelNone));
    QCOMPARE(r.box->recordedRect(), QRect());
    QCOMPARE(r.box->cursor().shape(), Qt::ArrowCursor);

    // Without an edit mode the right button says nothing.
    r.press({150, 150}, Qt::RightButton);
    QTest::mouseRelease(&r.area, Qt::RightButton, {}, r.at({150, 150}));
    QCOMPARE(spy.count(), 1);
}

void ViewerSelectionTest::deleteRightAfterEnteringSendsEmptyRect()
{
    Rig r;
    r.square();
    r.enter(1);
    QSignalSpy spy(r.box, &PictureBox::selected);
    QTest::keyClick(r.box, Qt::Key_Delete);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toRect(), QRect());
    // The width check tells an empty rectangle apart from the 1 x 1 rectangle a click would give.
    QCOMPARE(spy.at(0).at(0).toRect().width(), 0);
    QCOMPARE(spy.at(0).at(1).toInt(), 1);
}

void ViewerSelectionTest::keysOutsideEditModeSendNothing()
{
    Rig r;
    r.square();
    QSignalSpy spy(r.box, &PictureBox::selected);
    // Only Delete sends the selection; Backspace and Return leave it drawn.
    QTest::keyClick(r.box, Qt::Key_Backspace);
    QTest::keyClick(r.box, Qt::Key_Return);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawn));

    // Once mode 0 has left the edit mode, Delete sends nothing even though a rectangle was drawn.
    r.box->setRipewhiteEnable(0, false);
    QTest::keyClick(r.box, Qt::Key_Delete);
    QCOMPARE(spy.count(), 0);
}

void ViewerSelectionTest::pressOutsidePageIsIgnored()
{
    Rig r;
    r.enter(1);
    // The press lies left of the page at x = -10, so the whole drag selects nothing, even though
    // it ends on the page.
    r.drag({-10, 50}, {60, 80});
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelNone));

    r.square();
    // A press above the page leaves the existing square neither moved nor replaced.
    r.drag({150, -20}, {150, 40});
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawn));
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));
}

void ViewerSelectionTest::selectionSurvivesNewPageAndZoom()
{
    Rig r;
    r.square();
    QImage next(500, 400, QImage::Format_RGB32);
    next.fill(Qt::gray);
    // The rectangle is kept in image pixels, so a larger page and a zoom step leave it at the same
    // image coordinates.
    QVERIFY(r.box->setImage(next));
    r.paint();
    QCOMPARE(r.box->selectionState(), int(PictureBox::SelDrawn));
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));
    QCOMPARE(r.box->imageBounds(), QRect(0, 0, 500, 400));

    r.box->zoomin();
    r.paint();
    QCOMPARE(r.box->recordedRect(), QRect(100, 100, 100, 100));
}

void ViewerSelectionTest::overlayDarkensAllButSelection()
{
    Rig r;
    r.square();
    const QImage shot = r.box->grab().toImage();
    const QPoint offset = r.box->paintOffset();
    auto pixel = [&](int x, int y) { return QColor(shot.pixel(offset + QPoint(x, y))); };

    QCOMPARE(pixel(150, 150), QColor(Qt::white));
    QCOMPARE(pixel(199, 120), QColor(Qt::white));
    // White under black at alpha 100 of 255.
    const QColor dark = pixel(50, 50);
    QVERIFY2(qAbs(dark.red() - 155) <= 2 && dark.red() == dark.green() && dark.green() == dark.blue(),
             qPrintable(dark.name()));
    QCOMPARE(pixel(399, 299), dark);
    QCOMPARE(pixel(100, 100), QColor(0, 174, 255));
    QCOMPARE(pixel(199, 199), QColor(0, 174, 255));
    QCOMPARE(pixel(149, 100), QColor(0, 174, 255));
    // (100, 120) is on the left edge of the selection but outside the left handle, which spans
    // rows 146 to 151, so it shows the red outline.
    const QColor outline = pixel(100, 120);
    QVERIFY2(outline.red() > 200 && outline.green() < 60 && outline.blue() < 60, qPrintable(outline.name()));

    // Outside an edit mode nothing is darkened.
    r.box->setRipewhiteEnable(0, false);
    r.paint();
    QCOMPARE(QColor(r.box->grab().toImage().pixel(offset + QPoint(50, 50))), QColor(Qt::white));
}

void ViewerSelectionTest::cursorsDuringMoveAndStretch()
{
    Rig r;
    r.square();
    r.press({150, 150});
    QCOMPARE(r.box->cursor().shape(), Qt::SizeAllCursor);
    r.move({160, 160});
    QCOMPARE(r.box->cursor().shape(), Qt::SizeAllCursor);
    // While moving, the pointer keeps its shape outside the selection.
    r.move({350, 280});
    QCOMPARE(r.box->cursor().shape(), Qt::SizeAllCursor);
    // Released at (350, 280), the square would move by (200, 130) to (300, 230); it stops at (300,
    // 200), against the bottom-right of the page.
    r.release({350, 280});
    QCOMPARE(r.box->cursor().shape(), Qt::ArrowCursor);
    r.paint();

    const QRect sel = r.box->recordedRect();
    // Here sel is (300, 200, 100, 100), so the right-edge handle is at (399, 249).
    const QPoint right(sel.right(), (sel.top() + sel.bottom()) / 2);
    r.press(right);
    QCOMPARE(r.box->cursor().shape(), Qt::SizeHorCursor);
    r.move(right + QPoint(-40, 0));
    QCOMPARE(r.box->cursor().shape(), Qt::SizeHorCursor);
    // Dragging the right edge 40 pixels to the left leaves columns 300 to 359.
    r.release(right + QPoint(-40, 0));
    QCOMPARE(r.box->cursor().shape(), Qt::ArrowCursor);
    r.paint();

    const QRect narrowed = r.box->recordedRect();
    // The top-right corner (359, 200) shows the rising-diagonal cursor, and the bottom midpoint
    // (329, 299) shows the vertical one.
    r.press({narrowed.right(), narrowed.top()});
    QCOMPARE(r.box->cursor().shape(), Qt::SizeBDiagCursor);
    r.release({narrowed.right(), narrowed.top()});
    r.paint();
    r.press({narrowed.center().x(), narrowed.bottom()});
    QCOMPARE(r.box->cursor().shape(), Qt::SizeVerCursor);
    r.release({narrowed.center().x(), narrowed.bottom()});
}

QTEST_MAIN(ViewerSelectionTest)
#include "tst_viewer_selection.moc"
