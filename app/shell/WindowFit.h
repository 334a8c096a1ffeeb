// Fixes the size of the application's fixed-size windows for the font in use: each keeps the
// size of its form at the usual font and grows to what its texts and fields need at a larger
// one (a larger font DPI or a larger system font). A dialog too large for the screen's
// available area shows its content in a scroll area within it.
#pragma once

#include <QSize>

class QWidget;

// Call once the form is built and its texts are set. Widgets fixed in size inside the window
// grow to hold their texts and rows; a window with a layout then takes at least its layout's
// minimum size and the width its tab bars need to show every tab; a window whose widgets sit
// at fixed places grows with all those places by the largest factor any of its texts or fields
// asks for. The window is then fixed at the result; where that (with its frame) exceeds the
// screen's available area, the content of a dialog keeps that size inside a scroll area (named
// "brvScreenFit") and the dialog is fixed at what the area holds.
void brvFixSizeForFont(QWidget *window, QSize designed);

// Sizes a top-level window to at most the available area of its screen (never below its
// minimum size) and centres it there, its frame within the area.
void brvPlaceOnScreen(QWidget *window);
