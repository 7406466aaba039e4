// Waits by pausing the processor for a while, then by giving the time slice away, so that a waiting
// thread never starves the one it waits for when threads outnumber cores.
#pragma once

#include <thread>

class hkpSpinWait
{
public:
    void wait()
    {
        if (m_rounds < kPauseRounds)
        {
            ++m_rounds;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        else
        {
            std::this_thread::yield();
        }
    }

private:
    static constexpr int kPauseRounds = 256;
    int m_rounds = 0;
};
