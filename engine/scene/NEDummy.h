// A bare transform read from a mesh file and kept with its model, used as an attachment point.
#pragma once

#include "engine/scene/NEObject.h"

namespace model
{

class NEDummy : public NEObject
{
public:
    int GetType() const override { return kTypeDummy; }
};

} // namespace model
