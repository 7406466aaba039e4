/*
 * Copies the world position and, for kind 1, turns the local direction whenever the base update
 * reports a change.
 */
#include "engine/scene/NELight.h"

void NELight::Update()
{
    NEObject::Update();
    if (!changed) return;
    lightPosition = worldPosition;
    if (kind == kKindRotated) D3DXVec3TransformNormal(&direction, &localDirection, &worldMatrix);
}
