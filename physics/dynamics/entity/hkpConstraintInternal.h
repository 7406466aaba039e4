// The master-constraint record is the constraint library's; entities keep it by value.
#pragma once

#include "physics/constraint/instance/hkpConstraintInternal.h"
