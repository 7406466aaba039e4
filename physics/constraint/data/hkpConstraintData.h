// The abstract constraint: owns a run of constraint atoms and answers what attaching and solving ask of
// it: type, validity, runtime size and the run's cost.
#pragma once

#include "physics/base/object/hkReferencedObject.h"
#include "physics/constraint/data/hkpConstraintInfo.h"

class hkpConstraintInstance;
class hkpJacobianBuildInput;

class hkpConstraintData : public hkReferencedObject
{
public:
    enum ConstraintType
    {
        CONSTRAINT_TYPE_LIMITEDHINGE = 2,
        CONSTRAINT_TYPE_PRISMATIC = 6,
        CONSTRAINT_TYPE_RAGDOLL = 7,
        CONSTRAINT_TYPE_CONTACT = 11
    };

    struct RuntimeInfo
    {
        int m_sizeOfExternalRuntime;
        int m_numSolverResults;
    };

    // Constraint data accounts its memory under class 44.
    static void* operator new(size_t nbytes) noexcept { return allocateCounted(nbytes, 44); }
    static void operator delete(void* p, size_t nbytes) { deallocateCounted(p, nbytes, 44); }
    static void* operator new(size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) {}

    virtual void isValid(hkBool& valid) const = 0;
    // What keeps the data from being solved, in a few words of text ("the pivot of body A is not finite"),
    // or null when it is sound: the reason isValid answers false. By default, isValid's answer alone.
    virtual const char* checkSettings() const;
    virtual int getType() const = 0;
    virtual void getRuntimeInfo(hkBool wantRuntime, RuntimeInfo& infoOut) const = 0;
    virtual void* getRuntime(void* runtime) const { return runtime; }
    // Zero-fills the runtime when one is given.
    virtual void addInstance(hkpConstraintInstance* instance, void* runtime, int runtimeSize) const;
    virtual void removeInstance(hkpConstraintInstance*, void*) const {}
    virtual void isBuildJacobianCallbackRequired(hkBool& required) const { required = false; }
    virtual void buildJacobianCallback(const hkpJacobianBuildInput&) {}
    virtual void getConstraintInfo(hkpConstraintInfo& infoOut) const = 0;

    // A callback record that hands an instance's removal to a data: a first word the binding leaves to
    // its owner, then the function and the object it is called with.
    struct RemoveInstanceCallback
    {
        void* m_userWord;
        void (*m_function)(void* object, hkpConstraintInstance* instance, void* runtime);
        void* m_object;
    };
    // Binds the record to the data: its function becomes forwardRemoveInstance, its object the data;
    // answers the data.
    static hkpConstraintData* bindRemoveInstanceCallback(RemoveInstanceCallback& callback,
                                                         hkpConstraintData* data);
    // Calls the removeInstance of the data the object is.
    static void forwardRemoveInstance(void* object, hkpConstraintInstance* instance, void* runtime);

    hkUint32 m_userData = 0;
};
