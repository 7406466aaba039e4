// A light for the render paths: its colour, range, cone and direction, and its world position, which
// its update keeps current. A light of kind 1 takes its direction from its rotation.
#pragma once

#include "engine/scene/NEObject.h"

class NELight : public NEObject
{
public:
    // Kind 1 is the one whose direction follows the rotation.
    static constexpr int kKindRotated = 1;

    int GetType() const override { return kTypeLight; }
    // The base update; when the world matrix changed, the light's position (and for kind 1 its
    // direction) follow.
    void Update() override;

    D3DXVECTOR3 lightPosition;
    float boundingRange = 0.0f;
    D3DXVECTOR3 colour;
    float parameter = 0.0f;
    D3DXVECTOR3 direction;
    float cone = 0.0f;
    int kind = 0;
    BYTE deferred = 0;
    BYTE enabled = 1;
    D3DXVECTOR3 localDirection; // as set by script
    float range = 0.0f;
};
