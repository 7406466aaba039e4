// The buffer a child stream lends the process output while the children of a welding collection run:
// children append their new points to the output as usual but, instead of adding them to the contact
// manager, record them here as potential points. The stream's conflict pass then decides which of them
// the manager gets, and settles each with its child (commitPotential with the new id, or removePoint).
// A child holds room for each point it records (the manager's reserveContactPoints(1)); the pass gives
// every reservation back as it settles the point, so that the manager's count of reserved points
// returns to where it was.
#pragma once

#include "physics/dispatch/hkpAgent3.h"

struct hkpPotentialContactBuffer
{
    enum
    {
        MAX_POTENTIAL_CONTACTS = 64,
        NO_FEATURE_KEY = 65535
    };

    struct PotentialContact
    {
        hkpProcessCdPoint* m_point; // the point's record in the output (its id not yet given)
        hkpAgent3Header* m_header;  // the child entry that produced it
        void* m_data;               // the child's agent data
        hkUint32 m_featureKey;      // the feature the point lies on; NO_FEATURE_KEY when none
    };

    hkpPotentialContactBuffer() : m_firstFree(&m_contacts[0]) {}
    hkpPotentialContactBuffer(const hkpPotentialContactBuffer&) = delete;
    hkpPotentialContactBuffer& operator=(const hkpPotentialContactBuffer&) = delete;

    HK_FORCE_INLINE int getNumContacts() const { return int(m_firstFree - &m_contacts[0]); }
    HK_FORCE_INLINE bool hasRoom() const { return m_firstFree < &m_contacts[MAX_POTENTIAL_CONTACTS]; }
    // Records a point whose output record the child has just committed; false (nothing recorded) when
    // full, and the child then adds the point to its manager as usual.
    HK_FORCE_INLINE bool add(hkpProcessCdPoint* point, hkpAgent3Header* header, void* data,
                             hkUint32 featureKey = NO_FEATURE_KEY)
    {
        if (!hasRoom()) return false;
        point->m_contactPointId = HK_INVALID_CONTACT_POINT;
        *m_firstFree++ = PotentialContact{point, header, data, featureKey};
        return true;
    }

    PotentialContact* m_firstFree;
    PotentialContact m_contacts[MAX_POTENTIAL_CONTACTS];
};
