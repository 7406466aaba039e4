/*
 * Gives scene-graph tests time that moves only when they say so, objects that live as long as
 * their scope, and a log in a folder of its own. The clock drives the platform counter and then
 * lets the engine read it, in that order, so the engine's time follows exactly.
 */
#include "tests/support/NESceneFixture.h"

#include "engine/NEDebugOutput.h"
#include "engine/NEEngine.h"
#include "engine/scene/NESceneNode.h"
#include "platform/NEPlatformTest.h"

namespace
{

NEEngine* Engine()
{
    return NEEngine::Instance() ? NEEngine::Instance() : NEEngine::CreateInstance();
}

} // namespace

NEDrivenEngineClock::NEDrivenEngineClock()
{
    NEPlatformTest::DriveClock(true);
    // The counter is zeroed before the engine's clock starts, so that its seconds count from
    // there.
    NEPlatformTest::SetCounter(0);
    Engine()->StartClock();
    Engine()->AdvanceClock();
}

NEDrivenEngineClock::~NEDrivenEngineClock()
{
    NEPlatformTest::DriveClock(false);
}

void NEDrivenEngineClock::Advance(double seconds)
{
    // The cast drops fractions of a tick, so many tiny steps can add up to slightly less than
    // their sum.
    NEPlatformTest::AdvanceCounter(
        static_cast<int64_t>(seconds * static_cast<double>(NEPlatformTest::CounterFrequency())));
    Engine()->AdvanceClock();
}

float NEDrivenEngineClock::Seconds() const
{
    return Engine()->SecondsSinceStart();
}

NESceneGraphScope::NESceneGraphScope()
{
    ObjectUpdateList::CreateLists();
}

NESceneGraphScope::~NESceneGraphScope()
{
    m_objects.clear();
    ObjectUpdateList::DestroyLists();
}

std::vector<model::NEDummy*> NESceneGraphScope::AddDummies(int count)
{
    std::vector<model::NEDummy*> dummies;
    for (int i = 0; i < count; ++i) dummies.push_back(Add<model::NEDummy>());
    return dummies;
}

NESceneLog::NESceneLog()
{
    NEDebugOutput::GetInstance();
}

NESceneLog::~NESceneLog()
{
    NEDebugOutput::DestroyInstance();
}

std::vector<std::string> NESceneLog::Lines()
{
    // Closing the log first makes sure that everything written is in the file before it is read.
    NEDebugOutput::DestroyInstance();
    return NESplitLines(m_folder.Read(NEDebugOutput::kFileName));
}
