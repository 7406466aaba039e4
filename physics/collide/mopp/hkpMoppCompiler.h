// Compiles the primitives a mediator presents into MOPP code: the primitives' boxes are measured once and
// taken into the code's 24-bit space, the splitter builds the tree and the assembler writes it.
#pragma once

#include "physics/collide/mopp/hkpMoppCode.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppMediator.h"

class hkpMoppCompiler
{
public:
    enum : hkUint32
    {
        // Switched off during a build, as the build's callers expect.
        BUILD_WARNING_ID = 0x7DD65995u
    };

    // The new code (reference count 1, owned by the caller); null, with an error reported, when the tree
    // would need more code than the walkers can jump over. No primitives give a code that reaches nothing.
    static hkpMoppCode* buildMoppCode(const hkpMoppBuildInput& input, hkpMoppMediator* mediator);

    // The thirteen split directions (unit length) and their penalties.
    static const hkVector4* getSplitDirections();
    static const hkReal* getSplitDirectionPenalties();
    enum
    {
        NUM_SPLIT_DIRECTIONS = 13
    };
};
