// The record of a world change that arrived while the world was locked. The kind byte says what to do; the
// object word and the second word carry the payload. Pointers are held at pointer size: the object, and
// the second word wherever it names an object or a block.
#pragma once

#include "physics/base/object/hkReferencedObject.h"

namespace hkpWorldOperation
{
enum Type : hkUint8
{
    OPERATION_ID_ANY = 0,
    ENTITY_ADD = 1,                     // object: entity; m_word: activation
    ENTITY_REMOVE = 2,                  // object: entity
    ENTITY_UPDATE_BROAD_PHASE = 3,      // object: entity
    RIGID_BODY_SET_MOTION_TYPE = 4,     // object: body; bytes 0, 1, 2: motion type, activation, filter mode
    WORLD_OBJECT_SET_SHAPE = 5,         // object: world object; m_pointer: shape
    ENTITY_BATCH_ADD = 6,               // object: array copy; m_count; m_bytes[2]: activation
    ENTITY_BATCH_REMOVE = 7,            // object: array copy; m_count
    CONSTRAINT_ADD = 8,                 // object: constraint
    CONSTRAINT_REMOVE = 9,              // object: constraint
    ACTION_ADD = 10,                    // object: action
    ACTION_REMOVE = 11,                 // object: action
    ISLAND_MERGE = 12,                  // object: entity A; m_pointer: entity B
    PHANTOM_ADD = 13,                   // object: phantom
    PHANTOM_REMOVE = 14,                // object: phantom
    PHANTOM_BATCH_ADD = 15,             // object: array copy; m_count
    PHANTOM_BATCH_REMOVE = 16,          // object: array copy; m_count
    PHANTOM_UPDATE_BROAD_PHASE = 17,    // object: phantom; m_pointer: 32-byte box (copied when queued)
    UPDATE_FILTER_ENTITY = 18,          // object: entity; bytes 0, 1: mode, collection-filter mode
    UPDATE_FILTER_PHANTOM = 19,         // object: phantom; byte 0: collection-filter mode
    UPDATE_FILTER_WORLD = 20,           // m_worldModes: mode, collection-filter mode
    UPDATE_BROAD_PHASE_AFTER_MOVE = 21, // object: body
    REINTEGRATE_AND_RECOLLIDE = 22,     // object: array copy; m_count; m_bytes[2]: mode
    RIGID_BODY_SET_POSITION_AND_ROTATION = 23, // object: body; m_pointer: 32-byte block (position, rotation)
    RIGID_BODY_SET_LINEAR_VELOCITY = 24,       // object: body; m_floats: x, y, z
    RIGID_BODY_SET_ANGULAR_VELOCITY = 25,
    RIGID_BODY_APPLY_LINEAR_IMPULSE = 26,
    RIGID_BODY_APPLY_POINT_IMPULSE = 27, // object: body; m_pointer: 32-byte block (point, impulse)
    RIGID_BODY_APPLY_ANGULAR_IMPULSE = 28,
    ADD_REFERENCE = 29,    // acts at once, never stays queued
    REMOVE_REFERENCE = 30, // acts at once, never stays queued
    ACTIVATE_REGION = 31,  // object: 32-byte box block made by the caller
    ACTIVATE_ENTITY = 32,  // object: entity
    DEACTIVATE_ENTITY = 33,
    USER_CALLBACK = 34, // object: a referenced object; m_pointer: argument of its slot-3 call
    MAX_TYPE = 34
};

// Size of the blocks the box, transform and point-impulse kinds carry.
enum : int
{
    BLOCK_SIZE = 32,
    MEMORY_CLASS_BLOCK = 4
};

struct BaseOperation
{
    hkUint8 m_type = OPERATION_ID_ANY;
    hkUint8 m_worldModes[3] = {0, 0, 0};
    union
    {
        hkReferencedObject* m_object; // a counted object (entity, body, constraint, action, phantom)
        hkReferencedObject** m_array; // the queue's own copy of a batch
        void* m_block;                // a block made by the caller (kind 31)
    };
    union
    {
        hkReferencedObject* m_secondObject; // shape (kind 5), entity B (kind 12)
        void* m_pointer;                    // a block (kinds 17, 23, 27)
        hkUlong m_word;                     // activation (kind 1), user data (kind 34)
        hkUint16 m_count;                   // batches; the mode follows in m_bytes[2]
        hkUint8 m_bytes[12];
        hkReal m_floats[3];
    };

    BaseOperation() : m_object(nullptr), m_bytes{} {}
};
} // namespace hkpWorldOperation

// A counted object called back through a queued operation (kind 34) with the operation's second word.
class hkpWorldOperationUserCallback : public hkReferencedObject
{
public:
    virtual void worldOperationUserCallback(hkUlong userData) = 0;
};
