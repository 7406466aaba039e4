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

    // Takes a contact's 32 bytes (position, and normal with the distance in w) as the point's own.
    HK_FORCE_INLINE void copyContact(const hkContactPoint& contact) { m_contact = contact; }

    hkContactPoint m_contact;
    const hkpCdBody& m_cdBodyA;
    const hkpCdBody& m_cdBodyB;
};
