// A fixture for the banks and what they load: a test device (NEDeviceTest) in the engine's device
// record, a game folder made the working directory, the engine's log in it, a driven clock, and the quit
// messages and message boxes of the run.
#pragma once

#include "engine/NEDebugOutput.h"
#include "platform/NEPlatformTest.h"
#include "render/NERenderDevice.h"
#include "tests/support/NEDeviceTest.h"
#include "tests/support/NETempDir.h"

#include <string>
#include <vector>

class NEBankTest : public NEDeviceTest
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NEPlatformTest::DriveClock(true);
        NEDeviceTest::SetUp();
        NERenderDevice* record =
            NERenderDevice::Create(static_cast<int>(m_device->Parameters().BackBufferWidth),
                                   static_cast<int>(m_device->Parameters().BackBufferHeight));
        record->device = Device();
        Device()->AddRef(); // the record releases its own reference
        NEDebugOutput::GetInstance();
    }
    void TearDown() override
    {
        NEDebugOutput::DestroyInstance();
        NERenderDevice::Destroy();
        NEDeviceTest::TearDown();
        NEPlatformTest::ClearMessageBoxes();
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::DriveClock(false);
    }

    std::vector<std::string> Log() const { return NESplitLines(m_folder.Read("DebugOutput.txt")); }
    void ClearLog() const { m_folder.Write("DebugOutput.txt", ""); }
    // How often a log line occurs.
    int LogCount(const std::string& line) const
    {
        int count = 0;
        for (const std::string& logged : Log()) count += logged == line;
        return count;
    }

    // The code of the quit posted since the last call, or kNoQuit.
    static constexpr int kNoQuit = -100;
    static int PostedQuit()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
        return kNoQuit;
    }

    NETempDir m_folder;
    NEScopedChdir m_inside{m_folder.Path()};
};
