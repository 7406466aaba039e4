// The two mediators over a shape container: one that asks each child for its projection whenever the
// compiler measures, and one that measures every child once along all split directions.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/collide/mopp/hkpMoppCompilerSettings.h"
#include "physics/collide/mopp/hkpMoppMediator.h"
#include "physics/collide/shape/hkpShapeContainer.h"

class hkpMoppCode;

class hkpMoppShapeMediator : public hkpMoppMediator
{
public:
    explicit hkpMoppShapeMediator(const hkpShapeContainer* container);
    void prepare(const hkVector4*, int) override {}
    int primitiveCount() override { return m_numChildShapes; }
    hkUint32 listPrimitives(hkpMoppCompilerPrimitive* records) override;
    void measureAlong(const hkVector4& direction, int directionIndex, hkpMoppCompilerPrimitive* records,
                      int count, hkReal& outMin, hkReal& outMax) override;
    void rangeAlong(const hkVector4& direction, int directionIndex, const hkpMoppCompilerPrimitive* records,
                    int count, hkReal& outMin, hkReal& outMax) override;
    // The record's index word: always 0 here.
    int primitiveProperties(const hkpMoppCompilerPrimitive& record, hkUint32* out) override;

protected:
    // A primitive's extent along d: [-(maximum projection on -d), maximum projection on d].
    void extent(const hkpMoppCompilerPrimitive& record, const hkVector4& direction, int directionIndex,
                hkReal& lo, hkReal& hi);
    virtual void cachedExtent(const hkpMoppCompilerPrimitive&, int, hkReal&, hkReal&) {}
    virtual bool isCached() const { return false; }

    const hkpShapeContainer* m_container;
    int m_numChildShapes;
};

// Every child measured once along every direction in prepare, every child alike, so that a record always
// finds its entry (indexed by the record's position in the key walk).
class hkpMoppCachedShapeMediator : public hkpMoppShapeMediator
{
public:
    explicit hkpMoppCachedShapeMediator(const hkpShapeContainer* container) : hkpMoppShapeMediator(container)
    {
    }
    void prepare(const hkVector4* directions, int count) override;
    hkUint32 listPrimitives(hkpMoppCompilerPrimitive* records) override;
    int primitiveProperties(const hkpMoppCompilerPrimitive& record, hkUint32* out) override;

protected:
    void cachedExtent(const hkpMoppCompilerPrimitive& record, int directionIndex, hkReal& lo,
                      hkReal& hi) override;
    bool isCached() const override { return true; }

private:
    hkArray<hkReal> m_cache; // per child, per direction: minimum, maximum
    int m_numDirections = 0;
};

class hkpMoppUtility
{
public:
    // Compiles the container's MOPP code with the settings' mediator; the code's unchunked byte is 1 when
    // the settings build no chunks. Null (reported) when the code cannot be built.
    static hkpMoppCode* buildMoppCodeWithMediator(const hkpShapeContainer* container,
                                                  const hkpMoppCompilerSettings& settings);
};
