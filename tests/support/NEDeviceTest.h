// A fixture for tests of everything that draws: the stand-in reset, a test device, and a check that
// no Direct3D object outlives the test.
#pragma once

#include "platform/NED3D9Test.h"
#include "tests/support/NETestDevice.h"

#include <gtest/gtest.h>

#include <memory>

class NEDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NED3D9Test::Reset();
        m_liveObjects = NED3D9Test::LiveObjects();
        m_device = std::make_unique<NETestDevice>();
        ASSERT_EQ(m_device->Result(), D3D_OK);
    }
    void TearDown() override
    {
        m_device.reset();
        EXPECT_EQ(NED3D9Test::LiveObjects(), m_liveObjects) << "a Direct3D object outlived its test";
        NED3D9Test::Reset();
    }

    IDirect3DDevice9* Device() const { return m_device->Device(); }

    std::unique_ptr<NETestDevice> m_device;

private:
    int m_liveObjects = 0;
};
