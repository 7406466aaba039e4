/*
 * Defines both step hooks with empty bodies, so calling them changes no state.
 */
#include "physics/collide/filter/hkpNullCollisionFilter.h"

void emptyStepHook() {}

void emptyStepHook2() {}
