// Shifting the broad phase's window while objects lie beyond its edges. The reference quantises each
// object's float box itself, in double precision, from the world box and the shifts the broad phase
// answered (never from the integers the broad phase keeps): after every shift each object the shift reports
// as clamped is inserted again from its box, as the world does, and from then on no overlap may be missed,
// none invented beyond the conversion's rounding, and every axis stays sorted.
#include "tests/physics/collide/broadphase/hkpSweepFixture.h"
#include "tests/support/hkTestMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace
{

const double kUnits = 65532.0; // the integer range of a minimum
// Far more than a float conversion rounds, far less than an integer unit.
const double kRounding = 0.25;

// The integer space of the broad phase's window: (x + offset) * scale on each axis, before clamping.
class WindowReference
{
public:
    explicit WindowReference(double halfWorld)
    {
        for (int a = 0; a < 3; ++a)
        {
            m_scale[a] = kUnits / (2.0 * halfWorld);
            m_offset[a] = halfWorld;
        }
    }

    // The window moved by the shift the broad phase answered; objects keep their world boxes.
    void shifted(const hkVector4& effective)
    {
        for (int a = 0; a < 3; ++a)
        {
            m_offset[a] -= double(effective(a));
            m_centre[a] += double(effective(a));
        }
    }
    double centre(int a) const { return m_centre[a]; }

    double lo(const hkAabb& box, int a) const { return (double(box.m_min(a)) + m_offset[a]) * m_scale[a]; }
    double hi(const hkAabb& box, int a) const { return (double(box.m_max(a)) + m_offset[a]) * m_scale[a]; }

    // True when every correct conversion gives two boxes that overlap: minima are rounded down and maxima
    // up to the integers, and a side beyond the window's edge is held at the edge, where everything there
    // overlaps it.
    bool mustOverlap(const hkAabb& a, const hkAabb& b) const
    {
        for (int k = 0; k < 3; ++k)
            if (!surelyBelow(lo(a, k), hi(b, k)) || !surelyBelow(lo(b, k), hi(a, k))) return false;
        return true;
    }
    // False when no correct conversion can make the boxes overlap (a minimum is never more than two units
    // below its value, a maximum never more than one above).
    bool mayOverlap(const hkAabb& a, const hkAabb& b) const
    {
        for (int k = 0; k < 3; ++k)
            if (clamp(lo(a, k)) > clamp(hi(b, k)) + 3.0 + kRounding ||
                clamp(lo(b, k)) > clamp(hi(a, k)) + 3.0 + kRounding)
                return false;
        return true;
    }

private:
    static double clamp(double v) { return v < 0.0 ? 0.0 : (v > kUnits ? kUnits : v); }
    static bool surelyBelow(double minimum, double maximum)
    {
        return minimum <= -kRounding || maximum >= kUnits + kRounding || minimum <= maximum - kRounding;
    }

    double m_scale[3];
    double m_offset[3];
    double m_centre[3] = {0.0, 0.0, 0.0};
};

struct ShiftFindings
{
    long missed = 0;   // overlaps the reference requires that the pair set lacks
    long invented = 0; // pairs no correct conversion gives
    int unsorted = 0;  // checks that found the structure broken
    int shifts = 0;
    long clamped = 0; // reports of clamped objects
};

// A box of a side between 2 and 30 whose centre lies anywhere within 1.3 times the window's half size of the
// window's centre, so that about a fifth of the boxes reach beyond an edge on some axis.
hkAabb boxNearWindow(std::mt19937& rng, const WindowReference& window, double halfWorld)
{
    std::uniform_real_distribution<double> pos(-1.3 * halfWorld, 1.3 * halfWorld), side(2.0, 30.0);
    hkAabb box;
    for (int a = 0; a < 3; ++a)
    {
        const double c = window.centre(a) + pos(rng), s = side(rng);
        box.m_min(a) = hkReal(c - 0.5 * s);
        box.m_max(a) = hkReal(c + 0.5 * s);
    }
    box.m_min(3) = box.m_max(3) = 0.0f;
    return box;
}

void compare(SweepFixture& f, const WindowReference& window, const std::vector<hkAabb>& boxes,
             ShiftFindings& out)
{
    if (!f.m_bp->isConsistent(nullptr)) ++out.unsorted;
    const std::vector<int> live = f.live();
    for (size_t i = 0; i < live.size(); ++i)
        for (size_t j = i + 1; j < live.size(); ++j)
        {
            const hkAabb& a = boxes[size_t(live[i])];
            const hkAabb& b = boxes[size_t(live[j])];
            const bool held = f.m_pairs.count(hkpMakeTestPair(live[i], live[j])) != 0;
            if (!held && window.mustOverlap(a, b)) ++out.missed;
            if (held && !window.mayOverlap(a, b)) ++out.invented;
        }
}

// Seeded adds, removes and moves of up to maxObjects boxes with a shift of the window every 150 operations.
ShiftFindings runShiftSequence(unsigned seed, int numMarkers, int maxObjects, int steps)
{
    const double halfWorld = 100.0;
    SweepFixture f(numMarkers, maxObjects, hkReal(halfWorld));
    WindowReference window(halfWorld);
    std::mt19937 rng(seed);
    std::vector<hkAabb> boxes(static_cast<size_t>(maxObjects));
    ShiftFindings findings;
    for (int step = 1; step <= steps && !::testing::Test::HasFatalFailure(); ++step)
    {
        std::vector<int> live = f.live(), dead;
        for (int i = 0; i < maxObjects; ++i)
            if (!f.m_present[size_t(i)]) dead.push_back(i);
        const int op = int(rng() % 10);
        if (op < 3 && !dead.empty())
        {
            const int i = dead[rng() % dead.size()];
            boxes[size_t(i)] = boxNearWindow(rng, window, halfWorld);
            f.add(i, boxes[size_t(i)]);
        }
        else if (op < 4 && !live.empty())
        {
            f.remove(live[rng() % live.size()]);
        }
        else if (!live.empty())
        {
            std::vector<int> which;
            std::vector<hkAabb> moved;
            const bool far = rng() % 2;
            std::uniform_real_distribution<float> d(far ? -40.0f : -1.0f, far ? 40.0f : 1.0f);
            for (int k = 0, n = 1 + int(rng() % 8); k < n; ++k)
            {
                const int i = live[rng() % live.size()];
                if (std::find(which.begin(), which.end(), i) != which.end()) continue;
                hkAabb& b = boxes[size_t(i)];
                for (int a = 0; a < 3; ++a)
                {
                    const float s = d(rng);
                    b.m_min(a) += s;
                    b.m_max(a) += s;
                }
                which.push_back(i);
                moved.push_back(b);
            }
            f.update(which, moved);
        }

        if (step % 150 == 0)
        {
            std::uniform_real_distribution<float> d(-40.0f, 40.0f);
            hkVector4 shift(d(rng), d(rng), rng() % 4 ? d(rng) : 0.0f), effective;
            hkArray<hkpBroadPhaseHandle*> clamped;
            f.m_bp->shiftBroadPhase(shift, effective, clamped);
            window.shifted(effective);
            ++findings.shifts;
            findings.clamped += clamped.getSize();
            std::set<int> again;
            for (int k = 0; k < clamped.getSize(); ++k) again.insert(f.indexOf(clamped[k]));
            for (int i : again) f.remove(i);
            for (int i : again) f.add(i, boxes[size_t(i)]);
        }
        if (step % 10 == 0) compare(f, window, boxes, findings);
    }
    return findings;
}

TEST(hkp3AxisSweep, ShiftsWithObjectsBeyondTheEdgesMissNoOverlapOnceTheClampedAreInsertedAgain)
{
    // HK_SHIFT_SEEDS=20 runs the full measurement.
    const int seeds = std::getenv("HK_SHIFT_SEEDS") ? std::atoi(std::getenv("HK_SHIFT_SEEDS")) : 2;
    for (int markers : {0, 7})
    {
        hkScopedTestMemory memory;
        ShiftFindings total;
        int seedsUnsorted = 0;
        for (int seed = 0; seed < seeds; ++seed)
        {
            const ShiftFindings one = runShiftSequence(1000u + unsigned(seed), markers, 200, 1500);
            if (HasFatalFailure()) return;
            total.missed += one.missed;
            total.invented += one.invented;
            total.unsorted += one.unsorted;
            total.shifts += one.shifts;
            total.clamped += one.clamped;
            seedsUnsorted += one.unsorted > 0;
        }
        SCOPED_TRACE(::testing::Message() << markers << " markers, " << seeds << " seeds, " << total.shifts
                                          << " shifts, " << total.clamped << " clamped reports");
        EXPECT_GT(total.clamped, 0);
        EXPECT_EQ(total.missed, 0);
        EXPECT_EQ(total.invented, 0);
        EXPECT_EQ(total.unsorted, 0) << seedsUnsorted << " seeds ended with an unsorted axis";
    }
}

// The edge cases one at a time: an object held at an edge value that the shift does not move, one moved past
// the edge and one landing on the lowest values exactly are all reported, and inserting them again sorts the
// axis.
TEST(hkp3AxisSweep, AShiftReportsEveryObjectLeftAtAnEdgeValue)
{
    hkScopedTestMemory memory;
    SweepFixture f(0, 8, 100.0f);
    const hkReal unit = 200.0f / 65532.0f;
    hkAabb boxes[4] = {
        hkAabb(hkVector4(-150, -10, -10), hkVector4(-120, 10, 10)), // beyond the low x edge: held at 0 and 1
        hkAabb(hkVector4(-99.5f, -10, -10), hkVector4(-90, 10, 10)),
        hkAabb(hkVector4(-60, -10, -10), hkVector4(-50, 10, 10)),
        hkAabb(hkVector4(-100 + 301 * unit, -10, -10), hkVector4(-100 + 340 * unit, 10, 10)),
    };
    for (int i = 0; i < 4; ++i) f.add(i, boxes[i]);
    hkAabb before3;
    f.m_bp->getAabb(&f.m_handles[3], before3);
    // Move the objects down by exactly the integer minimum of object 3, so that it lands on 0.
    const int landing = int(std::lround((before3.m_min(0) + 100.0f) / unit)) & ~1;
    hkVector4 shift(-hkReal(landing) * unit, 0, 0), effective;
    hkArray<hkpBroadPhaseHandle*> clamped;
    f.m_bp->shiftAllObjects(shift, effective, clamped);
    std::set<int> reported;
    for (int k = 0; k < clamped.getSize(); ++k) reported.insert(f.indexOf(clamped[k]));
    EXPECT_EQ(reported, (std::set<int>{0, 1, 3})) << "landing " << landing;
    for (int i : reported) f.remove(i);
    for (int i : reported)
    {
        boxes[i].m_min(0) += effective(0);
        boxes[i].m_max(0) += effective(0);
        f.add(i, boxes[i]);
    }
    const char* why = "";
    EXPECT_TRUE(f.m_bp->isConsistent(&why)) << why;
}

} // namespace
