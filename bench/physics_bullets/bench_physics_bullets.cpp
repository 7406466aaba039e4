// Bullets against a wall: 100 spheres of radius 0.1 shot at 50 to 190 m/s (under the default maximum
// linear velocity) at a fixed wall 0.05 m thick, stepped by our continuous world and, as the control, by
// our discrete world in the same run: milliseconds per step, the ratio continuous/discrete, and how many
// spheres came out on the far side of the wall (the continuous world's goal is 0).
//
// bench_physics_bullets [--runs N] [--steps N]: N runs of the scene (default 20) of N steps each (default
// 60, one second of 1/60 s steps).
#include "tests/support/hkTestMemory.h"
#include "tests/support/physics/continuous/hkpTestFastBodyScene.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
struct RunResult
{
    double m_msPerStep = 0.0;
    int m_tunnelled = 0; // the largest count of any run
};

RunResult runScene(int simulationType, int runs, int steps)
{
    using Clock = std::chrono::steady_clock;
    RunResult result;
    double ms = 0.0;
    for (int r = 0; r < runs; ++r)
    {
        hkpTestFastBodyScene scene(simulationType);
        scene.buildBullets(100, 50.0f, 190.0f);
        const Clock::time_point start = Clock::now();
        scene.step(steps);
        ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const int tunnelled = scene.countTunnelled();
        if (tunnelled > result.m_tunnelled) result.m_tunnelled = tunnelled;
    }
    result.m_msPerStep = ms / (double(runs) * double(steps));
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    int steps = 60;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--steps") && i + 1 < argc)
            steps = atoi(argv[++i]);
        else
        {
            fprintf(stderr, "unknown option: %s\n", argv[i]);
            return 1;
        }
    }
    if (runs < 1) runs = 1;
    if (steps < 1) steps = 1;

    hkScopedTestMemory memory;
    printf("bullets: 100 spheres r=0.1 at 50..190 m/s against a 0.05 m wall, %d runs of %d steps of 1/60 s\n",
           runs, steps);
    const RunResult continuous = runScene(hkpWorldCinfo::SIMULATION_TYPE_CONTINUOUS, runs, steps);
    const RunResult discrete = runScene(hkpWorldCinfo::SIMULATION_TYPE_DISCRETE, runs, steps);
    printf("  continuous %8.4f ms/step  tunnelled: %3d of 100 (goal 0)\n", continuous.m_msPerStep,
           continuous.m_tunnelled);
    printf("  discrete   %8.4f ms/step  tunnelled: %3d of 100 (control)\n", discrete.m_msPerStep,
           discrete.m_tunnelled);
    printf("  ratio continuous/discrete: %.2f ms/step\n", continuous.m_msPerStep / discrete.m_msPerStep);
    return continuous.m_tunnelled == 0 ? 0 : 1;
}
