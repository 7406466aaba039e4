// A closest point or cast hit as collectors receive it: the contact and the two leaf bodies that
// produced it.
#pragma once

#include "physics/collide/agent/hkContactPoint.h"
#include "physics/collide/agent/hkpCdBody.h"

struct hkpCdPoint
{
    hkpCdPoint(const hkpCdBody& a, const hkpCdBody& b) : m_cdBodyA(a), m_cdBodyB(b) {}
    hkpCdPoint(const hkpCdBody& a, const hkpCdBody& b, const hkContactPoint& contact)
        : m_contact(contact), m_cdBodyA(a), m_cdBodyB(b)
    {
    }

    hkContactPoint m_contact;
    const hkpCdBody& m_cdBodyA;
    const hkpCdBody& m_cdBodyB;
};
