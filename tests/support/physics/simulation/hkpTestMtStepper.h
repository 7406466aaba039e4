// Steps a multithreaded world with a fixed number of threads: the calling thread and workers of its own,
// each of which calls the world's step for every step (the first to arrive is the step's master). Each
// thread can wait a random time (fixed seed) before it enters, so that threads join while the step is
// prepared, while its jobs run, or after it finished.
#pragma once

#include "physics/dynamics/world/hkpWorld.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// What each worker thread of a stepper runs first and last (index 1 to numThreads - 1), e.g. to set up its
// timers.
struct hkpTestMtStepperHooks
{
    void (*m_start)(void* context, int index) = nullptr;
    void (*m_end)(void* context, int index) = nullptr;
    void* m_context = nullptr;
};

class hkpTestMtStepper
{
public:
    // maxDelayRounds 0: threads enter at once; otherwise each waits up to that many pause rounds. With
    // lastArrivesLate (and two threads or more) the last worker enters each step only after every other
    // thread has returned from it.
    typedef hkpTestMtStepperHooks ThreadHooks;
    hkpTestMtStepper(hkpWorld* world, int numThreads, unsigned seed = 1, int maxDelayRounds = 0,
                     bool lastArrivesLate = false, const ThreadHooks& hooks = ThreadHooks());
    ~hkpTestMtStepper();
    hkpTestMtStepper(const hkpTestMtStepper&) = delete;
    hkpTestMtStepper& operator=(const hkpTestMtStepper&) = delete;

    // One step on every thread; answers each thread's result (the calling thread's first).
    const std::vector<hkpStepResult>& step(hkReal deltaTime);
    // count steps; answers true when every thread returned the same result in every step.
    bool step(int count, hkReal deltaTime);

    int getNumThreads() const { return m_numThreads; }

private:
    void workerLoop(int index);
    void delay(std::minstd_rand& random);

    hkpWorld* m_world;
    int m_numThreads;
    int m_maxDelayRounds;
    bool m_lastArrivesLate;
    ThreadHooks m_hooks;
    hkReal m_deltaTime = 0.0f;
    std::vector<hkpStepResult> m_results;
    std::vector<std::minstd_rand> m_random;
    std::vector<std::thread> m_workers;
    // A thread that waits (a worker for the next step, the calling thread for the workers' return) looks
    // for it a short while, then sleeps, so that idle workers take no time from other work while a run of
    // steps pays no wake-ups.
    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_done;
    std::atomic<int> m_generation{0};
    std::atomic<int> m_finished{0}; // threads returned from the current step, the calling thread included
    std::atomic<bool> m_quit{false};
};
