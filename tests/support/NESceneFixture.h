// Scenes for tests and benchmarks of the scene graph: the engine clock driven by hand, and a set of
// objects hanging under the active root.
#pragma once

#include "engine/scene/NEDummy.h"
#include "tests/support/NETempDir.h"

#include <memory>
#include <string>
#include <vector>

// The engine object's clock on the driven platform counter, starting at 0 seconds. The engine
// object is made on first use and kept for the rest of the process.
class NEDrivenEngineClock
{
public:
    NEDrivenEngineClock();
    ~NEDrivenEngineClock(); // the platform clock follows real time again

    // Moves the counter on and lets the engine read it, as a frame does.
    void Advance(double seconds);
    float Seconds() const;
};

// The scene-graph roots for the lifetime of the object, and objects made under the active root.
class NESceneGraphScope
{
public:
    NESceneGraphScope();
    ~NESceneGraphScope(); // the objects go before the roots

    // count active dummies, each attached under the active root.
    std::vector<model::NEDummy*> AddDummies(int count);
    // An object of the caller's type, active and attached.
    template<typename T>
    T* Add()
    {
        m_objects.push_back(std::make_unique<T>());
        T* object = static_cast<T*>(m_objects.back().get());
        object->active = 1;
        object->AttachSceneNode();
        return object;
    }

private:
    std::vector<std::unique_ptr<NEObject>> m_objects;
};

// The engine's log in a fresh folder made the working directory, for the lifetime of the object.
class NESceneLog
{
public:
    NESceneLog();
    ~NESceneLog();

    // The lines written so far; the log is closed first.
    std::vector<std::string> Lines();

private:
    NETempDir m_folder;
    NEScopedChdir m_inFolder{m_folder.Path()};
};
