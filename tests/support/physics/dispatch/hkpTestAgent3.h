// A stub agent3 family for tests and benchmarks of the agent track and the child streams. Each instance
// keeps a serial number and a fill pattern in its data (so that a copy that lost or mixed bytes shows),
// optionally holds one contact point, and counts what the machinery asks of it in the log, when one is
// installed.
#pragma once

#include <map>
#include <vector>

#include "physics/dispatch/hkpCollisionDispatcher.h"
#include "physics/dispatch/hkpPotentialContactBuffer.h"

struct hkpTestAgent3Log
{
    struct Instance
    {
        hkUint32 m_keyA;
        hkUint32 m_keyB;
        bool m_flipped; // created with the bodies exchanged
        int m_processCount;
        int m_cleanupCount;
    };

    int m_numCreated = 0;
    int m_numDestroyed = 0;
    int m_numProcessed = 0;
    int m_numSepNormal = 0;
    int m_numCleanup = 0;
    int m_numUpdateFilter = 0;
    int m_numInvalidateTim = 0;
    int m_numWarpTime = 0;
    int m_numCommitted = 0;
    int m_numRemovedPotential = 0;
    int m_numZombies = 0;
    std::vector<const char*> m_errors;   // destroyed twice, corrupted data, process after destroy
    std::map<hkUint32, Instance> m_live; // by serial
    std::vector<hkUint32> m_destroyedSerials;
    // The distance sepNormal writes into the plane (normal +x); processes report distanceAtStepEnd here.
    hkReal m_planeDistance = 1.0f;
    std::vector<hkReal> m_distancesAtStepEnd;
};

namespace hkpTestAgent3
{
struct alignas(16) Data
{
    hkUint32 m_magic;
    hkUint32 m_serial;
    hkUint32 m_keyA;
    hkUint32 m_keyB;
    hkUint16 m_contactPointId; // HK_INVALID_CONTACT_POINT when none
    hkUint8 m_dataSize;        // bytes of data written, this record included
    hkUint8 m_pattern;         // every byte after the record holds it
    hkReal m_toi;              // reported by process when below HK_REAL_MAX
};

enum : hkUint32
{
    MAGIC = 0x7e57a63du
};

struct Config
{
    bool m_withPlane = false;
    bool m_addPoints = false; // each process keeps one point and writes it to the output
    bool m_reportToi = false; // process reports the toi in the data (set with setToi)
    int m_minDataSize = int(sizeof(Data));
    int m_maxDataSize = int(sizeof(Data)); // data sizes vary by serial between these
    hkUint8 m_maxStreamEntrySize = 0;      // declared; 0 = computed from the data size and header
};

// The log the functions count into (null: count nothing).
void setLog(hkpTestAgent3Log* log);
hkpTestAgent3Log* getLog();

hkpAgent3Funcs makeFuncs(const Config& config);
// The configuration of the family registered with the given funcs (one per process).
void setConfig(const Config& config);
const Config& getConfig();

// The data of an entry's instance.
inline Data* dataOf(void* data)
{
    return static_cast<Data*>(data);
}
} // namespace hkpTestAgent3

// A stand-in for the constraint owner, which the narrow phase only passes on (its class lives above).
hkpConstraintOwner& hkpTestConstraintOwner();

// A dispatcher as the world makes it, with quality records for a step of 1/60 and continuous on or off.
hkpCollisionDispatcher* hkpCreateTestDispatcher(bool enableContinuous = true);
