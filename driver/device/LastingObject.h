// Objects that live as long as the process: made in static storage on first use and never
// destroyed. A driver thread may still use one while the process exits, and exit's destructors
// must not pull it away under that thread; kept in static storage rather than behind a heap
// pointer, whatever such an object holds stays reachable for a leak check.
#ifndef LASTINGOBJECT_H
#define LASTINGOBJECT_H

#include <new>

// The one object of type T for each Tag.
template <typename T, typename Tag = T> T& LastingObject()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}

#endif
