// The moment between the work folder's check and a step taken inside it. A test program sets
// the hook to act exactly there (another folder put at the work folder's path, say); brvscan
// itself never sets it, and unset it costs one load.
#pragma once

#include <atomic>

enum class FolderStep {
    // A folder is opened to make a temporary file in it.
    OpenFolder,
    // A finished file is renamed into place.
    Rename,
    // A file is removed.
    Remove,
    // A folder is made, with any missing level above it.
    MakeFolder,
};

using FolderStepHook = void (*)(FolderStep step);
extern std::atomic<FolderStepHook> brvFolderStepHook;

inline void brvAtFolderStep(FolderStep step)
{
    if (const FolderStepHook hook = brvFolderStepHook.load())
        hook(step);
}
