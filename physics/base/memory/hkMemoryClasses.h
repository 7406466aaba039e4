// Memory classes: a small number carried by every allocation. Only statistics read them; they never change
// where or how memory is allocated. Subsystems pass numbers of their own besides these.
#pragma once

enum hkMemoryClass
{
    HK_MEMORY_CLASS_ENGINE_STACK = 1, // the engine's stack-area buffer
    HK_MEMORY_CLASS_BASE = 21,        // referenced objects and singletons
    HK_MEMORY_CLASS_STRING = 22,
    HK_MEMORY_CLASS_ARRAY = 23, // arrays, maps, stack heap frames, job-queue rings
    HK_MEMORY_CLASS_STREAM = 26,
    HK_MEMORY_CLASS_MONITOR = 27,    // timer buffers
    HK_MEMORY_CLASS_STATISTICS = 45, // the statistics class listener
    HK_MEMORY_CLASS_WORLD = 47
};
