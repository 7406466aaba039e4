// The process-wide managers: each is made by its creation function on first use, kept behind one
// pointer that other code reads, and destroyed once by the engine's stop.
#pragma once

template<typename T>
class NESingleton
{
public:
    static T* GetInstance() // creates the object on first use
    {
        if (!s_instance) s_instance = new T();
        return s_instance;
    }
    static T* Instance() { return s_instance; } // the object, or null while none exists
    static void DestroyInstance()
    {
        delete s_instance;
        s_instance = nullptr;
    }

private:
    static inline T* s_instance = nullptr;
};
