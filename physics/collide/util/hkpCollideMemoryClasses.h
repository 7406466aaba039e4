// Memory classes of the collision and narrow-phase libraries (statistics labels of their allocations).
#pragma once

#include "physics/base/memory/hkMemoryClasses.h"

enum hkpCollideMemoryClass
{
    HK_MEMORY_CLASS_AGENT = 31,         // classic collision agents and their objects
    HK_MEMORY_CLASS_BROAD_PHASE = 33,   // the broad phase and its marker array
    HK_MEMORY_CLASS_MESH_SUBPARTS = 37, // extended-mesh subpart arrays
    HK_MEMORY_CLASS_CDINFO = 39,        // shapes, filters, the dispatcher, agent sectors, temporary shapes
    HK_MEMORY_CLASS_MOPP = 40           // MOPP code, its generator buffers and compiler objects
};
