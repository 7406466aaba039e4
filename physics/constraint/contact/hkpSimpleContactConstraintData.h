// The constraint data of one colliding pair: all contact points in one contact atom, small stable ids for
// them, and the modifiers applied around an immediate solve.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/constraint/contact/hkpSimpleContactConstraintAtom.h"
#include "physics/constraint/data/hkpConstraintData.h"

class hkpConstraintOwner;
struct hkpSimpleContactBody;
struct hkpSimpleContactVelocities;

class hkpSimpleContactConstraintData : public hkpConstraintData
{
public:
    enum : hkUint16
    {
        INVALID_CONTACT_POINT_ID = 0xFFFF
    };
    static constexpr hkUint8 FREE_ID = 0xFF;

    // The scratch an immediate solve keeps between the modifiers' two halves (one per concurrent solve).
    struct ModifierScratch
    {
        hkVector4 m_savedVelocities[4]; // linear A, angular A, linear B, angular B
    };

    // The atom holds userDatasA and userDatasB words per point for the two bodies (each body's
    // numUserDatasInContactPointProperties).
    hkpSimpleContactConstraintData(hkpConstraintInstance* constraint, int userDatasA, int userDatasB);
    ~hkpSimpleContactConstraintData() override;

    void isValid(hkBool& valid) const override { valid = true; }
    int getType() const override { return CONSTRAINT_TYPE_CONTACT; }
    void getRuntimeInfo(hkBool, RuntimeInfo& infoOut) const override
    {
        infoOut.m_sizeOfExternalRuntime = 0;
        infoOut.m_numSolverResults = 0;
    }
    void* getRuntime(void*) const override { return HK_NULL; }
    void getConstraintInfo(hkpConstraintInfo& infoOut) const override;

    // Before an immediate solve: the velocity blend saves the velocities, the mass changer scales the
    // bodies' inverse masses, the moving surface adds its tangential velocity to the surface velocity.
    virtual void applyModifiersBeforeBuild(const hkVector4& normal, hkpSimpleContactVelocities& velocitiesA,
                                           hkpSimpleContactBody& bodyA,
                                           hkpSimpleContactVelocities& velocitiesB,
                                           hkpSimpleContactBody& bodyB, hkVector4& surfaceVelocityInOut,
                                           ModifierScratch& scratch) const;
    // After it: the blend mixes saved and solved velocities, the moving surface takes its velocity back.
    virtual void applyModifiersAfterSolve(const hkVector4& normal, hkpSimpleContactVelocities& velocitiesA,
                                          hkpSimpleContactVelocities& velocitiesB,
                                          hkVector4& surfaceVelocityInOut,
                                          const ModifierScratch& scratch) const;

    // Adds a point: the atom grows when full, the owner's totals grow by the point's cost, and the
    // instance follows a moved atom. Answers the new point's id, or INVALID_CONTACT_POINT_ID (nothing
    // changed) when the atom is at its maximum capacity.
    hkUint16 addContactPoint(hkpConstraintOwner* owner, hkContactPoint** pointOut,
                             hkpContactPointProperties** propertiesOut);
    // The last free id (searching from the end) takes the atom index; else a new id is appended.
    hkUint16 allocateContactPointId(int atomIndex);
    void freeContactPointId(hkUint16 id);

    hkpSimpleContactConstraintAtom* getAtom() const { return m_atom; }
    int getNumIds() const { return m_idMgrA.getSize(); }
    int getAtomIndexOfId(int id) const { return m_idMgrA[id]; }

    // Whether reset can make the data as its constructor makes it: no reference but its owner's, an atom,
    // ids in the inline storage.
    bool canBeReset() const;
    // Makes the data as the constructor makes it for these user-data counts (the instance it serves is
    // kept). The atom's block is kept when a new atom would have its size; otherwise a new atom is taken
    // and, when none can be had, false is answered with the data unchanged.
    bool reset(int userDatasA, int userDatasB);

    // The atom moved (grown or shrunk by the contact manager): relink the instance and copy its size.
    void setAtom(hkpSimpleContactConstraintAtom* atom);

    hkArray<hkUint8> m_idMgrA;
    hkUint8 m_idInlineStorage[8];
    hkpConstraintInstance* m_constraint;
    hkpSimpleContactConstraintAtom* m_atom;
    hkUint16 m_atomSize;
};
