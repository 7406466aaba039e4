/*
 * Checks the sound bank through its public calls, with the FMOD side watched and steered by the
 * platform test helpers. The fixture makes sound files, the log and an unstarted bank; a typical
 * test calls Start, loads sounds to get ids, plays them to get channel numbers and then acts on
 * those channels. Playback follows a driven clock, so time passes only when a test moves it on.
 * Injected failures are followed into the message box, the log and the posted quit code. TearDown
 * destroys the bank and then counts leaked systems and sounds.
 */
#include "engine/NEDebugOutput.h"
#include "engine/NEFMODBank.h"
#include "platform/NEPlatformTest.h"
#include "tests/support/NETempDir.h"
#include "tests/support/NEWavFile.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Builds the text expected for an FMOD failure. The bank must use the same text in the message box
// and in the log.
std::string ErrorLine(FMOD_RESULT result)
{
    return "[FMOD] Error: " + std::to_string(static_cast<int>(result)) + ", " + FMOD_ErrorString(result);
}

// A bank in a game folder with a log, a driven clock and three sounds of 1, 2 and 0.5 seconds.
class SoundBankTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEPlatformTest::ResetWindowing();
        NEPlatformTest::ClearMessageBoxes();
        NEPlatformTest::DriveClock(true);
        NEPlatformTest::SetCounter(0);
        dir.Write("Sounds/Shot.wav", NEMakeWav(1000));
        dir.Write("Sounds/engine.wav", NEMakeWav(2000, 44100, 2));
        dir.Write("Sounds/click.wav", NEMakeWav(500));
        // The log comes first so that the bank has somewhere to write. The bank is only created
        // here, not started, because some tests need it without sound.
        NEDebugOutput::GetInstance();
        bank = NEFMODBank::GetInstance();
    }

    void TearDown() override
    {
        // The bank goes before the counts are taken: destroying it must release the system and its
        // sounds even when a test never called Stop.
        NEFMODBank::DestroyInstance();
        NEDebugOutput::DestroyInstance();
        EXPECT_EQ(NEPlatformTest::LiveSoundSystems(), 0);
        EXPECT_EQ(NEPlatformTest::LiveSounds(), 0);
        // These settings live outside the fixture, so they are put back here or they would reach
        // the next test.
        NEPlatformTest::ClearSoundFailures();
        NEPlatformTest::SetSoundVersion(0);
        NEPlatformTest::DriveClock(false);
        NEPlatformTest::ResetWindowing();
    }

    NEFMODBank* Started()
    {
        bank->Start();
        return bank;
    }

    static void AdvanceMs(int64_t ms)
    {
        // Multiplying comes first to keep fractions of a second: at 10000 ticks a second, 1500 ms
        // gives 1500 * 10000 / 1000 = 15000 ticks, while dividing first would cut 1500 / 1000 to 1
        // and give 10000.
        NEPlatformTest::AdvanceCounter(ms * NEPlatformTest::CounterFrequency() / 1000);
    }

    std::vector<std::string> Log() const { return NESplitLines(dir.Read("DebugOutput.txt")); }

    // The quit code posted, or -100 when none was.
    static int PostedQuit()
    {
        MSG msg;
        // Messages ahead of the quit are removed and dropped, and so is the quit itself, so a quit
        // reported once is not reported again by a later call.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
        return -100;
    }

    // Asks FMOD for the channel by the bank's own number, so a check sees what reached the library
    // and not what the bank remembers. It relies on both numberings being the same.
    FMOD::Channel* SystemChannel(int index)
    {
        FMOD::Channel* channel = nullptr;
        bank->System()->getChannel(index, &channel);
        return channel;
    }

    NETempDir dir;
    NEScopedChdir inside{dir.Path()};
    NEFMODBank* bank = nullptr;
};

TEST_F(SoundBankTest, StartSetsUpTheSystemAsTheEngineNeedsIt)
{
    Started();
    FMOD::System* system = bank->System();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(NEPlatformTest::SoundInitChannels(system), NEFMODBank::kChannelCount);
    EXPECT_EQ(NEPlatformTest::SoundInitFlags(system), FMOD_INIT_SOFTWARE_OCCLUSION);
    float doppler = 0, distance = 0, rolloff = 0;
    system->get3DSettings(&doppler, &distance, &rolloff);
    EXPECT_EQ(doppler, 1.0f);
    EXPECT_EQ(distance, 100.0f);
    EXPECT_EQ(rolloff, 1.0f);
    bank->Stop();
    EXPECT_EQ(bank->System(), nullptr);
    EXPECT_EQ(Log(), (std::vector<std::string>{"NEFMODBank::Start()", "NEFMODBank::Stop()"}));
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
}

TEST_F(SoundBankTest, SoundsAreLoadedOncePerExactName)
{
    Started();
    EXPECT_EQ(bank->LoadSound2D("Sounds\\Shot.wav", false), 0);
    EXPECT_EQ(bank->LoadSound3D("Sounds\\engine.wav", true, 10.0f, 900.0f), 1);
    EXPECT_EQ(bank->LoadSound2D("Sounds\\Shot.wav", true), 0) << "the same name, the same id";
    EXPECT_FALSE(bank->GetSound(0)->loop) << "the first load's loop flag stays";
    // File names ignore case but the bank compares them exactly, so this loads the same file a
    // second time under id 2.
    EXPECT_EQ(bank->LoadSound2D("sounds\\shot.wav", false), 2) << "another spelling is another sound";
    EXPECT_EQ(bank->SoundCount(), 3);
    EXPECT_EQ(bank->GetSoundLength(0), 1000u);
    EXPECT_EQ(bank->GetSoundLength(1), 2000u);
    EXPECT_EQ(bank->GetSoundLength(3), 0u);
    EXPECT_EQ(bank->GetSoundLength(-1), 0u);

    float minDistance = 0, maxDistance = 0;
    bank->GetSound(1)->sound->get3DMinMaxDistance(&minDistance, &maxDistance);
    EXPECT_EQ(minDistance, 10.0f);
    EXPECT_EQ(maxDistance, 900.0f);
    // The loop flag does not show in the sound's own mode: engine.wav was loaded with it and still
    // reads FMOD_3D | FMOD_SOFTWARE. Looping is applied to the channel when the sound is played.
    FMOD_MODE mode = 0;
    bank->GetSound(0)->sound->getMode(&mode);
    EXPECT_EQ(mode, FMOD_HARDWARE);
    bank->GetSound(1)->sound->getMode(&mode);
    EXPECT_EQ(mode, FMOD_3D | FMOD_SOFTWARE);

    EXPECT_EQ(Log(), (std::vector<std::string>{"NEFMODBank::Start()",
                                               "[FMOD] Loaded 2D sound [ Sounds\\Shot.wav ] at ID 0.",
                                               "[FMOD] Loaded 3D sound [ Sounds\\engine.wav ] at ID 1.",
                                               "[FMOD] Loaded 2D sound [ sounds\\shot.wav ] at ID 2."}));
}

TEST_F(SoundBankTest, PlaysTakeChannelsAndSerialsInTurn)
{
    Started();
    int shot = bank->LoadSound2D("Sounds\\Shot.wav", false);
    int engine = bank->LoadSound2D("Sounds\\engine.wav", true);
    EXPECT_EQ(bank->PlaySound2D(shot, 0.5f), 0);
    // Serials are counted over the whole bank, not per channel: the plays in this test get 1, 2
    // and 3 on channels 0, 1 and 0.
    EXPECT_EQ(bank->GetChannelSerial(0), 1u);
    EXPECT_EQ(bank->PlaySound2D(engine, 2.0f), 1);
    EXPECT_EQ(bank->GetChannelSerial(1), 2u);
    EXPECT_TRUE(bank->IsChannelValid(1, 2));
    EXPECT_FALSE(bank->IsChannelValid(1, 1));
    EXPECT_TRUE(bank->IsPlaying(0));

    FMOD::Channel* first = SystemChannel(0);
    FMOD::Channel* looping = SystemChannel(1);
    bool paused = true;
    float volume = 0;
    FMOD_MODE mode = 0;
    first->getPaused(&paused);
    first->getVolume(&volume);
    first->getMode(&mode);
    EXPECT_FALSE(paused);
    EXPECT_EQ(volume, 0.5f);
    EXPECT_EQ(mode, FMOD_HARDWARE) << "a sound without the loop flag plays in its own mode";
    looping->getMode(&mode);
    EXPECT_EQ(mode, FMOD_HARDWARE | FMOD_LOOP_NORMAL);
    // 2.0 was asked for, and the volume is held to 1.0 at most.
    looping->getVolume(&volume);
    EXPECT_EQ(volume, 1.0f);

    // Five seconds outlast both files, 1 s and 2 s, so only the loop flag can keep channel 1
    // going.
    AdvanceMs(5000);
    EXPECT_FALSE(bank->IsPlaying(0)) << "the one-second sound has ended";
    EXPECT_TRUE(bank->IsPlaying(1)) << "the looping one goes on";
    EXPECT_EQ(bank->PlaySound2D(shot, 1.0f), 0) << "the ended channel is taken again";
    EXPECT_EQ(bank->GetChannelSerial(0), 3u);
    EXPECT_FALSE(bank->IsChannelValid(0, 1)) << "the old serial no longer matches";
    EXPECT_TRUE(bank->IsChannelValid(0, 3));
}

TEST_F(SoundBankTest, ChannelOperationsReachThePlayingChannel)
{
    Started();
    int engine = bank->LoadSound3D("Sounds\\engine.wav", false, 1.0f, 100.0f);
    FMOD_VECTOR at = {10.0f, 20.0f, 30.0f};
    int channel = bank->PlaySound3D(engine, at, 0.8f);
    ASSERT_EQ(channel, 0);
    FMOD_VECTOR position, velocity;
    SystemChannel(0)->get3DAttributes(&position, &velocity);
    EXPECT_EQ(position.x, 10.0f);
    EXPECT_EQ(position.z, 30.0f);
    EXPECT_EQ(velocity.y, 0.0f);

    bank->SetChannelVolume(channel, 0.25f);
    bank->SetChannelOcclusion(channel, 0.5f, 0.75f);
    // The sound is 2000 ms long, so 1500 plus the 100 ms that follow gives 1600 and it is still
    // playing.
    bank->SetChannelPosition(channel, 1500);
    AdvanceMs(100);
    EXPECT_EQ(bank->GetChannelPosition(channel), 1600u);
    float volume = 0, direct = 0, reverb = 0;
    SystemChannel(0)->getVolume(&volume);
    SystemChannel(0)->get3DOcclusion(&direct, &reverb);
    EXPECT_EQ(volume, 0.25f);
    EXPECT_EQ(direct, 0.5f);
    EXPECT_EQ(reverb, 0.75f);
    bank->StopChannel(channel);
    EXPECT_FALSE(bank->IsPlaying(channel));
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
}

TEST_F(SoundBankTest, ChannelsThatAreNothingAreLeftAlone)
{
    Started();
    int shot = bank->LoadSound2D("Sounds\\Shot.wav", false);
    ASSERT_EQ(bank->PlaySound2D(shot, 1.0f), 0);
    AdvanceMs(1500); // channel 0's sound has ended; channel 5 never played; -1 and 32 do not exist
    // The calls must return quietly on these numbers. An FMOD error would end in a message box and
    // a quit, which the last two checks rule out.
    for (int channel : {0, 5, -1, 32, 1000})
    {
        bank->SetChannelVolume(channel, 0.5f);
        bank->SetChannelOcclusion(channel, 0.5f, 0.5f);
        bank->SetChannelPosition(channel, 10);
        bank->StopChannel(channel);
        EXPECT_EQ(bank->GetChannelPosition(channel), 0u) << channel;
        EXPECT_FALSE(bank->IsPlaying(channel)) << channel;
    }
    // Serial 0 is what an unused slot holds, so these fail on the range of the channel number and
    // not on the serial.
    EXPECT_FALSE(bank->IsChannelValid(-1, 0));
    EXPECT_FALSE(bank->IsChannelValid(32, 0));
    EXPECT_EQ(bank->GetChannelSerial(32), 0u);
    EXPECT_EQ(bank->PlaySound2D(7, 1.0f), NEFMODBank::kNoChannel) << "an id never handed out";
    EXPECT_EQ(bank->PlaySound2D(-1, 1.0f), NEFMODBank::kNoChannel);
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
    EXPECT_EQ(PostedQuit(), -100);
}

TEST_F(SoundBankTest, ListenerFollowsTheCameraWhenThereIsOne)
{
    Started();
    FMOD_VECTOR eye = {1.0f, 2.0f, 3.0f}, forward = {0.0f, 0.0f, 1.0f};
    bank->Update(&eye, &forward);
    FMOD_VECTOR position, velocity, gotForward, up;
    bank->System()->get3DListenerAttributes(0, &position, &velocity, &gotForward, &up);
    EXPECT_EQ(position.y, 2.0f);
    EXPECT_EQ(gotForward.z, 1.0f);
    EXPECT_EQ(up.y, 1.0f);
    EXPECT_EQ(velocity.x, 0.0f);

    FMOD_VECTOR moved = {9.0f, 9.0f, 9.0f};
    bank->Update(nullptr, nullptr); // no current camera: the listener stays, the system updates
    // A position without a direction counts as no camera too, so the listener keeps x = 1 and does
    // not take 9. The system is still updated, which makes three updates for three calls.
    bank->Update(&moved, nullptr);
    bank->System()->get3DListenerAttributes(0, &position, nullptr, nullptr, nullptr);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(NEPlatformTest::SoundUpdates(bank->System()), 3);
}

TEST_F(SoundBankTest, AFailedCallIsFatalWithCodeSix)
{
    Started();
    int shot = bank->LoadSound2D("Sounds\\Shot.wav", false);
    int channel = bank->PlaySound2D(shot, 1.0f);
    // Set only after the play, so that the failure meets SetChannelVolume. An injected failure
    // strikes one call and is then used up.
    NEPlatformTest::InjectSoundFailure("Channel::setVolume", FMOD_ERR_MEMORY);
    bank->SetChannelVolume(channel, 0.5f);

    auto boxes = NEPlatformTest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "NEEngine");
    EXPECT_EQ(boxes[0].text, ErrorLine(FMOD_ERR_MEMORY));
    EXPECT_EQ(Log().back(), ErrorLine(FMOD_ERR_MEMORY));
    EXPECT_EQ(PostedQuit(), kQuitSound);
}

TEST_F(SoundBankTest, AFailedLoadOrPlayEndsTheOperation)
{
    Started();
    EXPECT_EQ(bank->LoadSound2D("Sounds\\missing.wav", false), NEFMODBank::kNoSound);
    EXPECT_EQ(bank->SoundCount(), 0) << "no record of a sound that did not load";
    EXPECT_EQ(Log().back(), ErrorLine(FMOD_ERR_FILE_NOTFOUND));
    EXPECT_EQ(PostedQuit(), kQuitSound);

    NEPlatformTest::InjectSoundFailure("Sound::set3DMinMaxDistance", FMOD_ERR_INVALID_PARAM);
    // The sound is created before its distances are set, so a failure here leaves a sound that the
    // bank must release itself.
    EXPECT_EQ(bank->LoadSound3D("Sounds\\engine.wav", false, 1.0f, 2.0f), NEFMODBank::kNoSound);
    EXPECT_EQ(bank->SoundCount(), 0);
    EXPECT_EQ(NEPlatformTest::LiveSounds(), 0) << "the half-made sound is given back";
    EXPECT_EQ(bank->LoadSound3D("Sounds\\engine.wav", false, 1.0f, 2.0f), 0) << "a later load tries again";

    int shot = bank->LoadSound2D("Sounds\\Shot.wav", false);
    NEPlatformTest::InjectSoundFailure("System::playSound", FMOD_ERR_OUTPUT_INIT);
    EXPECT_EQ(bank->PlaySound2D(shot, 1.0f), NEFMODBank::kNoChannel);
    NEPlatformTest::InjectSoundFailure("Channel::set3DAttributes", FMOD_ERR_MEMORY);
    // Playback has already been given a channel when the position fails, so that channel has to be
    // stopped or it would stay busy with no slot naming it.
    EXPECT_EQ(bank->PlaySound3D(0, FMOD_VECTOR{1, 2, 3}, 1.0f), NEFMODBank::kNoChannel);
    int playing = -1;
    bank->System()->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 0) << "the channel that failed half-way is stopped";
    EXPECT_EQ(bank->GetChannelSerial(0), 0u) << "no slot was written";
    EXPECT_EQ(bank->PlaySound2D(shot, 1.0f), 0);
    EXPECT_EQ(bank->GetChannelSerial(0), 1u) << "failed plays use no serial";
    // Missing file, distances, playSound and position: four failures, one box each.
    EXPECT_EQ(NEPlatformTest::MessageBoxes().size(), 4u);
}

TEST_F(SoundBankTest, AFailedStartLeavesTheBankWithoutSound)
{
    // Start has to undo itself whichever of these steps fails: keep no system, alive or by
    // pointer, and report once. The same bank is started again each round with no Stop between.
    const struct
    {
        const char* call;
        FMOD_RESULT result;
    } cases[] = {
        {"FMOD_System_Create", FMOD_ERR_MEMORY},         {"System::getVersion", FMOD_ERR_INVALID_HANDLE},
        {"System::getDriverCaps", FMOD_ERR_OUTPUT_INIT}, {"System::setSpeakerMode", FMOD_ERR_INVALID_PARAM},
        {"System::init", FMOD_ERR_OUTPUT_INIT},          {"System::set3DSettings", FMOD_ERR_INVALID_PARAM}};
    for (const auto& c : cases)
    {
        NEPlatformTest::ClearMessageBoxes();
        NEPlatformTest::InjectSoundFailure(c.call, c.result);
        bank->Start();
        EXPECT_EQ(bank->System(), nullptr) << c.call;
        EXPECT_EQ(NEPlatformTest::LiveSoundSystems(), 0) << c.call;
        ASSERT_EQ(NEPlatformTest::MessageBoxes().size(), 1u) << c.call;
        EXPECT_EQ(NEPlatformTest::MessageBoxes()[0].text, ErrorLine(c.result)) << c.call;
        EXPECT_EQ(PostedQuit(), kQuitSound) << c.call;
        // Without a system both calls return 0, not kNoSound or kNoChannel, so 0 does not prove
        // that anything was loaded; SoundCount stays 0 below.
        EXPECT_EQ(bank->LoadSound2D("Sounds\\Shot.wav", false), 0) << c.call;
        EXPECT_EQ(bank->PlaySound2D(0, 1.0f), 0) << c.call;
    }
    EXPECT_EQ(bank->SoundCount(), 0);
    for (const std::string& line : Log()) EXPECT_NE(line, "NEFMODBank::Start()");
}

TEST_F(SoundBankTest, AnOldSoundLibraryIsRefused)
{
    // One below the required version must be refused. The refusal has a fixed text without an FMOD
    // result, so ErrorLine does not apply.
    NEPlatformTest::SetSoundVersion(NEFMODBank::kRequiredVersion - 1);
    bank->Start();
    EXPECT_EQ(bank->System(), nullptr);
    ASSERT_EQ(NEPlatformTest::MessageBoxes().size(), 1u);
    EXPECT_EQ(NEPlatformTest::MessageBoxes()[0].text, "[FMOD] Error: Version in DLL does not match Engine.");
    EXPECT_EQ(PostedQuit(), kQuitSound);

    NEPlatformTest::SetSoundVersion(NEFMODBank::kRequiredVersion);
    bank->Start();
    EXPECT_NE(bank->System(), nullptr) << "the required version itself is enough";
}

TEST_F(SoundBankTest, WithoutSoundEverythingIsZeroAndStopStillLogs)
{
    EXPECT_EQ(bank->LoadSound2D("Sounds\\Shot.wav", false), 0);
    EXPECT_EQ(bank->LoadSound3D("Sounds\\Shot.wav", false, 1, 2), 0);
    EXPECT_EQ(bank->PlaySound2D(0, 1.0f), 0);
    EXPECT_EQ(bank->GetChannelSerial(0), 0u);
    // The unused slot holds serial 0 and the playing state is not looked at, so a match does not
    // mean that a sound is playing.
    EXPECT_TRUE(bank->IsChannelValid(0, 0)) << "slots are read as they are";
    EXPECT_FALSE(bank->IsPlaying(0));
    EXPECT_EQ(bank->GetChannelPosition(0), 0u);
    bank->SetChannelVolume(0, 1.0f);
    bank->Update(nullptr, nullptr);
    bank->Stop();
    EXPECT_EQ(Log(), std::vector<std::string>{"NEFMODBank::Stop()"});
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
}

TEST_F(SoundBankTest, StopReleasesEverySound)
{
    Started();
    bank->LoadSound2D("Sounds\\Shot.wav", false);
    bank->LoadSound2D("Sounds\\click.wav", false);
    // Sound 1 is still playing when Stop comes, so its release must not wait for the end.
    bank->PlaySound2D(1, 1.0f);
    EXPECT_EQ(NEPlatformTest::LiveSounds(), 2);
    bank->Stop();
    EXPECT_EQ(NEPlatformTest::LiveSounds(), 0);
    EXPECT_EQ(NEPlatformTest::LiveSoundSystems(), 0);
    EXPECT_EQ(bank->SoundCount(), 0);
    EXPECT_FALSE(bank->IsPlaying(0));
    bank->Stop(); // a second stop only logs
    EXPECT_EQ(Log().back(), "NEFMODBank::Stop()");
}

} // namespace
