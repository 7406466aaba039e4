// Steps one joint scene of bench_physics_chain a given number of times, for a profiler (callgrind counts
// the instructions of the steps alone when started with --toggle-collect on stepScenes).
// Usage: bench_physics_chain_profile chain100|pendulum|ragdoll [steps] [preset]
//        bench_physics_chain_profile hashes: the state hashes of a few joint scenes after some steps, to tell
//        whether a change to the joints' solve changed their physics by a bit.
#include "physics/dynamics/world/hkpWorld.h"
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/joint/hkpTestJointWorld.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// The noinline attribute keeps this a function of its own. Inlined into main it would have no
// entry or exit for a collection toggle on its name to act on, and nothing would be counted.
__attribute__((noinline)) void stepScenes(hkpTestJointWorld& scene, int steps)
{
    for (int i = 0; i < steps; ++i) scene.step();
}
} // namespace

int main(int argc, char** argv)
{
    const char* which = argc > 1 ? argv[1] : "chain100";
    // atoi answers 0 for text that is no number, and a count of 0 or less runs no measured step,
    // though the chain and ragdoll still take their warm-up steps.
    const int steps = argc > 2 ? atoi(argv[2]) : 100;
    const int preset = argc > 3 ? atoi(argv[3]) : 5;
    // Declared ahead of every scene, so it is set up before the first world and torn down after
    // the last one.
    hkScopedTestMemory memory(16, 8 * 1024 * 1024);
    // This mode reads neither steps nor preset: its scenes and step counts are fixed, so the
    // hashes of two builds can be compared line by line. Each block closes before the next one
    // opens, so one world is gone before the next is made.
    if (!strcmp(which, "hashes"))
    {
        {
            hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
            std::vector<hkpRigidBody*> links = scene.buildHingeChain(100, 1.0f, hkVector4(0.0f, 60.0f, 0.0f),
                                                                     hkVector4(0.05f, 0.25f, 0.05f, 0.0f));
            links.back()->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
            scene.step(300);
            printf("chain100 %016llx\n", (unsigned long long)scene.hashState());
        }
        {
            hkpTestJointWorld scene(
                hkpTestJointWorld::presetCinfo(5, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false));
            scene.buildRagdollChain(20, 3.0f, 3.0f, 1.5f, hkVector4(0.0f, 0.0f, 1.0f));
            scene.step(300);
            printf("ragdoll20 %016llx\n", (unsigned long long)scene.hashState());
        }
        {
            hkpTestJointWorld scene(
                hkpTestJointWorld::presetCinfo(5, hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, true));
            scene.buildHingeChain(20, 100.0f, hkVector4(0.0f, 0.0f, 0.0f))
                .back()
                ->setLinearVelocity(hkVector4(2.0f, 0.0f, 1.0f));
            scene.step(300);
            printf("heavychain %016llx\n", (unsigned long long)scene.hashState());
        }
        for (int prismatic = 0; prismatic < 2; ++prismatic)
        {
            hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(8));
            hkpTestMotorJoint joint(scene, prismatic != 0,
                                    hkpConstraintMotor::createPosition(100.0f, 0.5f, 1.0f, 2.0f, 1.0f), 0.5f,
                                    1.0f);
            // The joint starts at 0.3 while its motor is aimed at 0.5, so the motor has 0.2 to
            // cover and then a position to hold.
            joint.moveTo(0.3f);
            scene.step(200);
            printf("motor%d %016llx\n", prismatic, (unsigned long long)scene.hashState());
        }
        {
            hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
            hkpRigidBody* limb = scene.buildRagdollLimb(0.5f, 0.3f, 1.5f);
            limb->setAngularVelocity(hkVector4(3.0f, 1.0f, 8.0f));
            scene.step(200);
            printf("limb %016llx\n", (unsigned long long)scene.hashState());
        }
        {
            hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(16));
            const double masses[3] = {1.0, 10.0, 100.0};
            const double angles[3] = {1.2, 0.4, -0.7};
            hkpTestMultiPendulum pendulum(scene, masses, angles, 3);
            scene.step(300);
            printf("triple %016llx\n", (unsigned long long)scene.hashState());
        }
        return 0;
    }
    if (!strcmp(which, "chain100"))
    {
        hkpTestJointWorld scene(hkpTestJointWorld::discreteCinfo(4));
        std::vector<hkpRigidBody*> links = scene.buildHingeChain(100, 1.0f, hkVector4(0.0f, 60.0f, 0.0f),
                                                                 hkVector4(0.05f, 0.25f, 0.05f, 0.0f));
        links.back()->setLinearVelocity(hkVector4(3.0f, 0.0f, 0.0f));
        // The chain100 of the hashes mode does not set this class and takes 300 steps in all, so
        // its state is not the one profiled here.
        for (hkpRigidBody* b : links) b->getMotion()->setDeactivationClass(1);
        // These warm-up steps call step() directly rather than through stepScenes, so they stay
        // out of the collected count. With the default 100 steps the separation printed below is
        // that after 700.
        for (int i = 0; i < 600; ++i) scene.step();
        stepScenes(scene, steps);
        printf("separation %g\n", double(scene.maxPivotSeparation()));
    }
    else if (!strcmp(which, "pendulum"))
    {
        // The preset argument counts here and in the ragdoll branch; chain100 has a fixed world of
        // 4 iterations.
        hkpTestJointWorld scene(
            hkpTestJointWorld::presetCinfo(preset, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false));
        scene.buildHingePendulum(0.5f, 0.05f);
        stepScenes(scene, steps);
    }
    else
    {
        // Any name other than the ones tested above ends up in this ragdoll scene.
        hkpTestJointWorld scene(
            hkpTestJointWorld::presetCinfo(preset, hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, false));
        scene.buildRagdollChain(20, 3.0f, 3.0f, 1.5f, hkVector4(0.0f, 0.0f, 1.0f));
        for (int i = 0; i < 100; ++i) scene.step();
        stepScenes(scene, steps);
    }
    return 0;
}
