// The hook at the steps inside the work folder (see FolderStepHook.h).
#include "FolderStepHook.h"

std::atomic<FolderStepHook> brvFolderStepHook{nullptr};
