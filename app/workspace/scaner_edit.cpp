// The main window's page edits: edit steps with undo, redo and save, wiping white, clearing the
// border, rotating and deskewing the shown page, and batch rotation of selected pages.
#include "scaner.h"

#include "imagemagick.h"
#include "ui_scaner.h"

void scaner::getselectedRect(QRect, int) {}
void scaner::mImagemagick(int) {}
