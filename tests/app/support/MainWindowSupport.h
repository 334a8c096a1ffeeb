// Test support for tests that run the real main window over a private environment: ending
// the window and the environment under it once a test class is done.
#pragma once

#include "ModalAnswerer.h"
#include "scaner.h"

// The window's worker threads stop first, so none of them outlives the window or the folders.
inline void closeMainWindow(scaner *window, TestEnvironment *env)
{
    window->stopWorkers();
    delete window;
    delete env;
}
