/*
 * Implements the callbacks of a stub collision agent that checks its own stored bytes and counts
 * the calls it gets. create stamps a record and a fill pattern into the data it is given; process,
 * cleanup, destroy and several others verify both again through check, and destroy clears the
 * magic so that a second destroy is noticed. The log, the configuration and the serial counter are
 * shared by all instances. create and process read the configuration given to setConfig, while
 * makeFuncs uses its own argument, so both need the same one for the declared entry size to cover
 * the data.
 */
#include "tests/support/physics/dispatch/hkpTestAgent3.h"

#include <cstring>

namespace
{
hkpTestAgent3Log* s_log = nullptr;
hkpTestAgent3::Config s_config;
// Keeps counting when another log is installed, so serials stay distinct; an instance created
// under an earlier log is then reported as not live.
hkUint32 s_nextSerial = 1;

using hkpTestAgent3::Data;

void error(const char* text)
{
    // Only the pointer is kept, so the text has to outlive the log; the callers here pass string
    // literals.
    if (s_log) s_log->m_errors.push_back(text);
}

// Tests the magic first, because the size, pattern and serial mean nothing in a record that is not
// intact. The first failure is logged and ends the check; without a log the liveness test is
// skipped.
bool check(const hkpAgent3Header*, void* data)
{
    Data* d = static_cast<Data*>(data);
    if (d->m_magic != hkpTestAgent3::MAGIC)
    {
        error("bad magic");
        return false;
    }
    const hkUint8* bytes = static_cast<const hkUint8*>(data);
    for (int i = int(sizeof(Data)); i < d->m_dataSize; ++i)
        if (bytes[i] != d->m_pattern)
        {
            error("pattern changed");
            return false;
        }
    if (s_log && !s_log->m_live.count(d->m_serial))
    {
        error("instance not live");
        return false;
    }
    return true;
}

void* create(const hkpAgent3Input& input, hkpAgent3Header* header, void* data)
{
    Data* d = static_cast<Data*>(data);
    const hkUint32 serial = s_nextSerial++;
    int size = s_config.m_minDataSize;
    const int span = s_config.m_maxDataSize - s_config.m_minDataSize;
    // The multiplication wraps at 32 bits and scatters consecutive serials over the span. With
    // sizes from 32 to 40, serial 1 gives 2654435761 % 9 = 7, so 39 bytes.
    if (span > 0) size += int((serial * 2654435761u) % hkUint32(span + 1));
    d->m_magic = hkpTestAgent3::MAGIC;
    d->m_serial = serial;
    d->m_keyA = input.m_bodyA->getShapeKey();
    d->m_keyB = input.m_bodyB->getShapeKey();
    d->m_contactPointId = HK_INVALID_CONTACT_POINT;
    d->m_dataSize = hkUint8(size);
    // Cut to one byte: serial 1 gives 48, serial 7 gives 270 - 256 = 14. Neighbouring serials
    // always differ, so bytes mixed between them show up.
    d->m_pattern = hkUint8(serial * 37 + 11);
    d->m_toi = HK_REAL_MAX;
    // The size must be at least sizeof(Data), since this subtraction is unsigned.
    std::memset(static_cast<char*>(data) + sizeof(Data), d->m_pattern, size_t(size) - sizeof(Data));
    header->m_pointCount = 0;
    if (s_log)
    {
        ++s_log->m_numCreated;
        // Only the case where A has a parent and B has none counts as flipped; two child bodies or
        // two root bodies do not.
        const bool flipped = input.m_bodyA->getParent() != nullptr && input.m_bodyB->getParent() == nullptr;
        s_log->m_live[serial] = hkpTestAgent3Log::Instance{d->m_keyA, d->m_keyB, flipped, 0, 0};
    }
    return static_cast<char*>(data) + size;
}

// With a null manager the id is just forgotten, without a removal call. Repeating the call is
// harmless because the id is invalid after the first one.
void removeHeldPoint(hkpAgent3Header* header, Data* d, hkpContactMgr* mgr, hkpConstraintOwner& owner)
{
    if (d->m_contactPointId != HK_INVALID_CONTACT_POINT && mgr)
        mgr->removeContactPoint(d->m_contactPointId, owner);
    d->m_contactPointId = HK_INVALID_CONTACT_POINT;
    header->m_pointCount = 0;
}

void destroy(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& owner,
             hkpCollisionDispatcher*)
{
    Data* d = static_cast<Data*>(data);
    if (!check(header, data)) return;
    removeHeldPoint(header, d, mgr, owner);
    if (s_log)
    {
        ++s_log->m_numDestroyed;
        s_log->m_live.erase(d->m_serial);
        s_log->m_destroyedSerials.push_back(d->m_serial);
    }
    // Must come last: check and the log entries above still need the intact record.
    d->m_magic = 0;
}

// Gives up the contact point but leaves the instance live, so it can be processed again and still
// needs its destroy.
void cleanup(hkpAgent3Header* header, void* data, hkpContactMgr* mgr, hkpConstraintOwner& owner)
{
    Data* d = static_cast<Data*>(data);
    if (!check(header, data)) return;
    removeHeldPoint(header, d, mgr, owner);
    if (s_log)
    {
        ++s_log->m_numCleanup;
        ++s_log->m_live[d->m_serial].m_cleanupCount;
    }
}

void sepNormal(const hkpAgent3Input&, hkpAgent3Header* header, void* data, hkVector4& plane)
{
    check(header, data);
    plane.set(1.0f, 0.0f, 0.0f, s_log ? s_log->m_planeDistance : 1.0f);
    if (s_log) ++s_log->m_numSepNormal;
}

void* process(const hkpAgent3Input& input, hkpAgent3Header* header, void* data, hkVector4*,
              hkpProcessCollisionOutput& output)
{
    Data* d = static_cast<Data*>(data);
    check(header, data);
    if (s_log)
    {
        ++s_log->m_numProcessed;
        ++s_log->m_live[d->m_serial].m_processCount;
        s_log->m_distancesAtStepEnd.push_back(input.m_distanceAtStepEnd);
    }
    // A new point takes one of two routes. With a potential buffer it is offered there without an
    // id, and commitPotential stores the id later; otherwise the manager is asked for one at once.
    // When an id is already held, the second branch writes the point again under that id, even if
    // there is a buffer.
    if (s_config.m_addPoints && output.hasRoom())
    {
        hkpProcessCdPoint& point = output.getNextContactPoint();
        hkVector4 position = input.m_bodyB->getTransform().translation;
        // The point sits at body B's origin with a +y normal and a depth of 0.01.
        point.m_contact.set(position, hkVector4(0.0f, 1.0f, 0.0f, 0.0f), -0.01f);
        if (output.m_potentialContacts && d->m_contactPointId == HK_INVALID_CONTACT_POINT)
        {
            output.advance();
            if (!output.m_potentialContacts->add(&point, header, data))
            {
                output.abortContactPoint();
                // Leaves before the time of impact is looked at, so a refused point also means no
                // report from this call.
                return static_cast<char*>(data) + d->m_dataSize;
            }
        }
        else
        {
            if (d->m_contactPointId == HK_INVALID_CONTACT_POINT)
                d->m_contactPointId = input.m_contactMgr->addContactPoint(
                    *input.m_bodyA, *input.m_bodyB, *input.m_input, output, nullptr, point.m_contact);
            // If the manager refused the point, the output is not advanced and the next call tries
            // again.
            if (d->m_contactPointId != HK_INVALID_CONTACT_POINT)
            {
                point.m_contactPointId = d->m_contactPointId;
                output.advance();
                header->m_pointCount = 1;
            }
        }
    }
    // Only an earlier time replaces the one in the output. A fresh instance holds HK_REAL_MAX,
    // which is never less, so it reports nothing until a test writes m_toi.
    if (s_config.m_reportToi && d->m_toi < output.m_toi.m_time)
    {
        output.m_toi.m_time = d->m_toi;
        output.m_toi.m_contactMgr = input.m_contactMgr;
    }
    return static_cast<char*>(data) + d->m_dataSize;
}

void updateFilter(hkpAgent3Header* header, void* data, const hkpCdBody&, const hkpCdBody&,
                  const hkpCollisionInput&, hkpContactMgr*, hkpConstraintOwner&)
{
    check(header, data);
    if (s_log) ++s_log->m_numUpdateFilter;
}

void invalidateTim(hkpAgent3Header* header, void* data, const hkpCollisionInput&)
{
    check(header, data);
    if (s_log) ++s_log->m_numInvalidateTim;
}

void warpTime(hkpAgent3Header* header, void* data, hkReal, hkReal, const hkpCollisionInput&)
{
    check(header, data);
    if (s_log) ++s_log->m_numWarpTime;
}

void commitPotential(hkpAgent3Header* header, void* data, hkpContactPointId id)
{
    Data* d = static_cast<Data*>(data);
    d->m_contactPointId = id;
    header->m_pointCount = 1;
    if (s_log) ++s_log->m_numCommitted;
}

void removePoint(hkpAgent3Header*, void* data, hkpContactPointId id)
{
    Data* d = static_cast<Data*>(data);
    // An invalid id clears whatever is held; a valid id clears only its own point, so a notice
    // about another point changes nothing.
    if (id == HK_INVALID_CONTACT_POINT || id == d->m_contactPointId)
        d->m_contactPointId = HK_INVALID_CONTACT_POINT;
    if (s_log) ++s_log->m_numRemovedPotential;
}

void createZombie(hkpAgent3Header*, void*, hkpContactPointId)
{
    if (s_log) ++s_log->m_numZombies;
}
} // namespace

void hkpTestAgent3::setLog(hkpTestAgent3Log* log)
{
    s_log = log;
}
hkpTestAgent3Log* hkpTestAgent3::getLog()
{
    return s_log;
}
void hkpTestAgent3::setConfig(const Config& config)
{
    s_config = config;
}
const hkpTestAgent3::Config& hkpTestAgent3::getConfig()
{
    return s_config;
}

hkpAgent3Funcs hkpTestAgent3::makeFuncs(const Config& config)
{
    hkpAgent3Funcs f;
    f.m_createFunc = &create;
    f.m_destroyFunc = &destroy;
    f.m_cleanupFunc = &cleanup;
    f.m_removePointFunc = &removePoint;
    f.m_commitPotentialFunc = &commitPotential;
    f.m_createZombieFunc = &createZombie;
    f.m_updateFilterFunc = &updateFilter;
    f.m_invalidateTimFunc = &invalidateTim;
    f.m_warpTimeFunc = &warpTime;
    f.m_sepNormalFunc = config.m_withPlane ? &sepNormal : nullptr;
    f.m_processFunc = &process;
    f.m_isPredictive = 1;
    const int header = config.m_withPlane ? 32 : 16;
    // A declared size of 0 means computed: header plus largest data, rounded up to a multiple of
    // 16. A 16-byte header and 40 bytes of data make 56, which becomes 64.
    f.m_maxStreamEntrySize = config.m_maxStreamEntrySize
                                 ? config.m_maxStreamEntrySize
                                 : hkUint8((header + config.m_maxDataSize + 15) & ~15);
    return f;
}

// The caller owns the new dispatcher. Its quality settings are fixed except for the continuous
// flag.
hkpCollisionDispatcher* hkpCreateTestDispatcher(bool enableContinuous)
{
    hkpCollisionDispatcher* dispatcher = new hkpCollisionDispatcher(&hkpNullAgent::createNullAgent, nullptr);
    hkpCollisionDispatcher::InitCollisionQualityInfo info;
    info.m_gravityLength = 9.81f;
    info.m_collisionTolerance = 0.1f;
    info.m_minDeltaTime = 1.0f / 30.0f;
    info.m_maxLinearVelocity = 200.0f;
    for (int i = 0; i < 4; ++i) info.m_collisionQualityPriorities[i] = hkUint16(i + 1);
    info.m_enableContinuous = enableContinuous ? 1 : 0;
    info.m_useNegativeManifoldTim = 0;
    info.m_useNegativeCreateDistance = 0;
    info.m_enableToiWeldRejection = 0;
    dispatcher->initCollisionQualityInfo(info);
    return dispatcher;
}

hkpConstraintOwner& hkpTestConstraintOwner()
{
    alignas(16) static char s_storage[64];
    return *reinterpret_cast<hkpConstraintOwner*>(s_storage);
}
