// The end of brvscan once its X server is gone. Qt's xcb plugin then calls exit, and the
// finalizers that exit runs unload FreeImage and Qt's image plugins while the page saver or a
// batch rotation may still be inside them: the process died of a signal, and could die between
// a page file's rename and its row's commit. Instead the workers are stopped at a safe point
// and the process ends with status 1 without running any finalizer.
#pragma once

#include <functional>

// Watches for the display's loss for the rest of the process; called once by main after the
// application object exists.
void brvEndAtDisplayLoss();

// What stops the workers at the display's loss: it returns once they have stopped, or once it
// has given up on one that does not. An empty function, the default, stops nothing.
void brvSetDisplayLossStop(std::function<void()> stop);

// Runs that stop, for another end without finalizers (the work folder's loss): the workers are
// left where every page is whole.
void brvStopWorkersForEnd();
