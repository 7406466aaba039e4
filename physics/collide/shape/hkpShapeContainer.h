// How a composite shape exposes its children: keys to enumerate and a way to get the child of a key.
#pragma once

#include "physics/collide/shape/hkpShapeType.h"

class hkpShape;

class hkpShapeContainer
{
public:
    enum
    {
        // The buffer every caller passes to getChildShape: a container may build the child in it.
        MAX_CHILD_SHAPE_SIZE = 512
    };
    // A child buffer of the size and alignment getChildShape may build into.
    struct alignas(16) ShapeBuffer
    {
        char m_data[MAX_CHILD_SHAPE_SIZE];
    };

    virtual ~hkpShapeContainer() = default;
    // Counts the keys by enumeration; 0 when the first key is invalid.
    virtual int getNumChildShapes() const;
    // The first key; HK_INVALID_SHAPE_KEY when empty.
    virtual hkpShapeKey getFirstKey() const = 0;
    // The key after key; HK_INVALID_SHAPE_KEY after the last.
    virtual hkpShapeKey getNextKey(hkpShapeKey key) const = 0;
    virtual hkUint32 getCollisionFilterInfo(hkpShapeKey key) const;
    // The child of key: either built in buffer (never reference counted, valid as long as the buffer)
    // or a stored shape.
    virtual const hkpShape* getChildShape(hkpShapeKey key, ShapeBuffer& buffer) const = 0;
    // Whether key names a child; true in every container of this library.
    virtual bool childKeyQuery(hkpShapeKey key) const;
    virtual bool isWeldingEnabled() const;
};

// A container of exactly one child, embedded in the wrappers. It holds a reference to the child unless
// told not to (a wrapper that is itself not counted, built in a caller's buffer or on the stack, is never
// destroyed and so must not hold one).
class hkpSingleShapeContainer : public hkpShapeContainer
{
public:
    hkpSingleShapeContainer() : m_childShape(nullptr) {}
    explicit hkpSingleShapeContainer(const hkpShape* child, bool holdReference = true);
    ~hkpSingleShapeContainer() override;
    hkpSingleShapeContainer(const hkpSingleShapeContainer&) = delete;
    hkpSingleShapeContainer& operator=(const hkpSingleShapeContainer&) = delete;

    int getNumChildShapes() const override { return 1; }
    hkpShapeKey getFirstKey() const override { return 0; }
    hkpShapeKey getNextKey(hkpShapeKey) const override { return HK_INVALID_SHAPE_KEY; }
    hkUint32 getCollisionFilterInfo(hkpShapeKey) const override { return 0; }
    const hkpShape* getChildShape(hkpShapeKey, ShapeBuffer&) const override { return m_childShape; }

    HK_FORCE_INLINE const hkpShape* getChild() const { return m_childShape; }
    HK_FORCE_INLINE const hkpShape* operator->() const { return m_childShape; }

    const hkpShape* m_childShape;
    bool m_holdsReference = false;
};
