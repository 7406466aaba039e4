// The loader's records of the world and the simulations. A loaded object keeps the bytes it was loaded
// with; finishing gives it its virtual tables and a reference count of 1, and (the world) empties its
// island, phantom and listener arrays and disables its multithreading check.
#include "physics/base/system/hkLoadedTypeRecord.h"
#include "physics/dynamics/world/hkpWorld.h"
#include "physics/dynamics/world/simulation/hkpSimulation.h"

#include <cstring>
#include <new>

namespace
{
// Copies one member's bytes from the source object into the same member of the target.
template<typename T, typename M>
void copyMember(T* target, const unsigned char* source, M T::*member)
{
    // The offset is measured on the target, so source must be a byte image of a whole T. The bytes
    // are copied raw: no constructor, assignment or destructor of the member runs.
    const size_t offset = size_t(reinterpret_cast<const unsigned char*>(&(target->*member)) -
                                 reinterpret_cast<const unsigned char*>(target));
    memcpy(static_cast<void*>(&(target->*member)), source + offset, sizeof(M));
}

// The world has two virtual-table pointers, one at its start and one at the start of its
// hkpEntityWorldInterface part. A further polymorphic base would need its pointer copied here too,
// or it would keep the loaded bytes.
void copyVtables(hkpWorld* world, const unsigned char* fresh)
{
    memcpy(static_cast<void*>(world), fresh, sizeof(void*));
    // The cast moves the pointer to the interface part, and the difference is that part's offset:
    // if it began 16 bytes in, the word at byte 16 would be copied.
    const size_t second =
        size_t(reinterpret_cast<const unsigned char*>(static_cast<hkpEntityWorldInterface*>(world)) -
               reinterpret_cast<const unsigned char*>(world));
    memcpy(reinterpret_cast<unsigned char*>(world) + second, fresh + second, sizeof(void*));
}

void copyVtables(hkpSimulation* simulation, const unsigned char* fresh)
{
    memcpy(static_cast<void*>(simulation), fresh, sizeof(void*));
}

// Builds the finished object, then puts every loaded byte back except the virtual-table pointers, the
// reference count and what keepFresh copies from the finished object.
template<typename T, typename KEEP>
void finishKeepingLoadedBytes(void* object, int finishing, KEEP keepFresh)
{
    if (!object) return;
    alignas(16) unsigned char loaded[sizeof(T)];
    alignas(16) unsigned char fresh[sizeof(T)];
    // Saved before the constructor runs, because the constructor may write over any member of the
    // loaded object.
    memcpy(loaded, object, sizeof(T));
    hkFinishLoadedObjectFlag flag;
    flag.m_finishing = finishing;
    T* finished = new (object) T(flag);
    // The finished image must be taken before the next line puts the loaded bytes back over it.
    memcpy(fresh, object, sizeof(T));
    memcpy(object, loaded, sizeof(T));
    // The virtual tables: the first word of every polymorphic base.
    copyVtables(finished, fresh);
    const size_t countOffset = size_t(reinterpret_cast<const unsigned char*>(&finished->m_referenceCount) -
                                      reinterpret_cast<const unsigned char*>(finished));
    // Only the count's two bytes are taken, so the members beside it keep their loaded values. The
    // size here must match the type of m_referenceCount.
    memcpy(reinterpret_cast<unsigned char*>(object) + countOffset, fresh + countOffset, sizeof(hkInt16));
    // Runs last; done before the loaded bytes were restored, its copies would be overwritten.
    keepFresh(finished, fresh);
}

void finishWorld(void* object, int finishing)
{
    finishKeepingLoadedBytes<hkpWorld>(object, finishing,
                                       [](hkpWorld* w, const unsigned char* fresh)
                                       {
                                           // Members not listed here keep their loaded bytes. A
                                           // new array in the world that has to start empty must
                                           // be added to this list, or it would keep the pointer
                                           // and size it was loaded with.
                                           copyMember(w, fresh, &hkpWorld::m_activeSimulationIslands);
                                           copyMember(w, fresh, &hkpWorld::m_inactiveSimulationIslands);
                                           copyMember(w, fresh, &hkpWorld::m_dirtySimulationIslands);
                                           copyMember(w, fresh, &hkpWorld::m_phantoms);
                                           copyMember(w, fresh, &hkpWorld::m_actionListeners);
                                           copyMember(w, fresh, &hkpWorld::m_entityListeners);
                                           copyMember(w, fresh, &hkpWorld::m_phantomListeners);
                                           copyMember(w, fresh, &hkpWorld::m_constraintListeners);
                                           copyMember(w, fresh, &hkpWorld::m_worldDeletionListeners);
                                           copyMember(w, fresh, &hkpWorld::m_islandActivationListeners);
                                           copyMember(w, fresh, &hkpWorld::m_worldPostSimulationListeners);
                                           copyMember(w, fresh, &hkpWorld::m_worldPostIntegrateListeners);
                                           copyMember(w, fresh, &hkpWorld::m_worldPostCollideListeners);
                                           copyMember(w, fresh, &hkpWorld::m_islandPostIntegrateListeners);
                                           copyMember(w, fresh, &hkpWorld::m_islandPostCollideListeners);
                                           copyMember(w, fresh, &hkpWorld::m_collisionListeners);
                                           copyMember(w, fresh,
                                                      &hkpWorld::m_contactImpulseLimitBreachedListeners);
                                           copyMember(w, fresh, &hkpWorld::m_multiThreadCheck);
                                       });
}

void finishSimulation(void* object, int finishing)
{
    // The simulation keeps nothing more from the finished object, hence the empty function.
    finishKeepingLoadedBytes<hkpSimulation>(object, finishing, [](hkpSimulation*, const unsigned char*) {});
}

// Runs the destructor in place and does not free the storage, which stays with the caller. Null is
// ignored.
template<typename T>
void cleanupLoaded(void* object)
{
    if (object) static_cast<T*>(object)->~T();
}

// Builds a T in static storage and reads its first word, the pointer to its primary virtual table.
// For the world this is not the table of its hkpEntityWorldInterface part, which only copyVtables
// handles.
template<typename T>
const void* vtableOf()
{
    alignas(16) static unsigned char storage[sizeof(T)];
    // Members that the finishing constructor leaves alone are thus zero rather than left over from
    // an earlier call.
    memset(storage, 0, sizeof(storage));
    new (storage) T(hkFinishLoadedObjectFlag());
    // Left undestroyed: it owns nothing.
    return *reinterpret_cast<const void* const*>(storage);
}

} // namespace

// Each record gets its finish function, its cleanup function and its table pointer. The calls to
// vtableOf construct a world and a simulation on the spot, so whatever those constructors rely on
// must be ready by then.
void hkpWorldFillLoadedTypeRecords()
{
    hkpWorldTypeRecord.m_finishLoadedObjectFunction = &finishWorld;
    hkpWorldTypeRecord.m_cleanupLoadedObjectFunction = &cleanupLoaded<hkpWorld>;
    hkpWorldTypeRecord.m_vtable = vtableOf<hkpWorld>();
    hkpSimulationTypeRecord.m_finishLoadedObjectFunction = &finishSimulation;
    hkpSimulationTypeRecord.m_cleanupLoadedObjectFunction = &cleanupLoaded<hkpSimulation>;
    hkpSimulationTypeRecord.m_vtable = vtableOf<hkpSimulation>();
}
