// A temporary game folder as working directory with the log on, for the XML reader tests.
#pragma once

#include "engine/NEDebugOutput.h"
#include "engine/NEXmlCompiler.h"
#include "platform/NEPath.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class XmlFolderTest : public ::testing::Test
{
protected:
    XmlFolderTest() : inside(dir.Path()) {}

    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NEDebugOutput::GetInstance();
    }

    void TearDown() override
    {
        NEDebugOutput::DestroyInstance();
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
    }

    // Writes the text form and, when asked, its compiled form next to it.
    void WriteXml(const std::string& name, const std::string& text, bool compiled = false)
    {
        dir.Write(name, text);
        if (compiled)
        {
            ASSERT_FALSE(XmlCompiler(name.c_str()).Failed()) << name;
        }
    }

    std::vector<unsigned char> ReadBytes(const std::string& name) const
    {
        std::string bytes = dir.Read(name);
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }

    void WriteBytes(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        dir.Write(name, std::string(bytes.begin(), bytes.end()));
    }

    std::string Log() const { return dir.Read(NEDebugOutput::kFileName); }

    // The code of a posted quit, or -100 when none is waiting.
    static int PostedQuit()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
        return -100;
    }

    NETempDir dir;
    NEScopedChdir inside;
};
