#pragma once
// Whether the engine is inside an operation at a given moment, seen from outside it.
#include "SigningEngine.h"

#include <thread>

// True when another thread cannot take the engine lock now.
inline bool lockedElsewhere(quill::SigningEngine& engine) {
    bool locked = false;
    std::thread other([&] {
        if (engine.lock().try_lock())
            engine.lock().unlock();
        else
            locked = true;
    });
    other.join();
    return locked;
}
