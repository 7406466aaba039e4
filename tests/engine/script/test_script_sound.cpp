// The sound script functions called through Lua in a started engine with sound on and a driven
// clock: sounds loaded once per name, plays on channel slots with serials, 3D positions, channel
// setters, a stale serial, channels that are nothing, and injected sound-system failures.
#include "engine/NEFMODBank.h"
#include "platform/NEPlatformTest.h"
#include "platform/NESound.h"
#include "tests/support/NEEngineFixture.h"
#include "tests/support/NEWavFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// The code with which the engine quits after a failed sound call.
constexpr int kQuitSound = 6;
// What PostedQuitCode gives as long as no quit has been posted.
constexpr int kNoQuit = -1000;

// A failed call writes the same text to the log and to the message box, so both are compared with
// this one line.
std::string ErrorLine(FMOD_RESULT result)
{
    return "[FMOD] Error: " + std::to_string(static_cast<int>(result)) + ", " + FMOD_ErrorString(result);
}

// Each test starts an engine with two short sounds in its folder, calls the script functions and
// compares their results with the FMOD channels and the log. A script knows a play by two numbers:
// the channel, which is used again, and a serial, which tells one play on it from the next. Sounds
// move on only when a test advances the clock, so positions and endings are exact.
class ScriptSoundTest : public NEEngineFixture
{
protected:
    // The clock, the files and the sound setting must be in place before the engine starts. The
    // log and the message boxes are emptied last, so that tests see only what they cause.
    void SetUp() override
    {
        NEEngineFixture::SetUp();
        NEPlatformTest::DriveClock(true);
        NEPlatformTest::SetCounter(0);
        folder.Write("Sounds/shot.wav", NEMakeWav(1000));
        folder.Write("Sounds/engine.wav", NEMakeWav(2000, 44100, 2));
        settings.sound = withSound;
        ASSERT_TRUE(StartIdleGame());
        NewLog();
        NEPlatformTest::ClearMessageBoxes();
    }

    // The base class goes first, because the counts can only be zero once the engine has let go of
    // its sounds. Failures not used up are cleared so that they do not hit the next test.
    void TearDown() override
    {
        NEEngineFixture::TearDown();
        NEPlatformTest::ClearSoundFailures();
        EXPECT_EQ(NEPlatformTest::LiveSoundSystems(), 0);
        EXPECT_EQ(NEPlatformTest::LiveSounds(), 0);
    }

    static void AdvanceMs(int64_t ms)
    {
        // Multiplied before dividing, so that a counter frequency that is no multiple of 1000
        // loses no more than the last fraction of a tick.
        NEPlatformTest::AdvanceCounter(ms * NEPlatformTest::CounterFrequency() / 1000);
    }

    // The sound system's channel behind a channel index.
    static FMOD::Channel* Channel(int index)
    {
        // Stays null if the sound system refuses the index, as the result of getChannel is not
        // checked.
        FMOD::Channel* channel = nullptr;
        NEFMODBank::Instance()->System()->getChannel(index, &channel);
        return channel;
    }

    // Read once in SetUp, so a derived fixture must change it before it calls this one.
    bool withSound = true;
};

TEST_F(ScriptSoundTest, SoundsAreLoadedOncePerNameWithTheirLength)
{
    // Four backslashes in C++ are two in the Lua text and one in the name, which is also how the
    // log shows it.
    EXPECT_EQ(Eval("NESoundAddSound2D('Sounds\\\\shot.wav', false)"), "0, 1000");
    EXPECT_EQ(Eval("NESoundAddSound2D('Sounds\\\\shot.wav', true)"), "0, 1000");
    EXPECT_EQ(Eval("NESoundAddSound3D('Sounds\\\\engine.wav', true, 1, 50)"), "1, 2000");
    // The name alone decides: other loop and distance arguments give back the first record, which
    // keeps its 1 and 50.
    EXPECT_EQ(Eval("NESoundAddSound3D('Sounds\\\\engine.wav', false, 5, 10)"), "1, 2000");
    EXPECT_EQ(Eval("NESoundAddSound2D('Sounds\\\\SHOT.wav')"), "2, 1000") << "another name, another sound";
    EXPECT_EQ(NewLog(), (Lines{"[FMOD] Loaded 2D sound [ Sounds\\shot.wav ] at ID 0.",
                               "[FMOD] Loaded 3D sound [ Sounds\\engine.wav ] at ID 1.",
                               "[FMOD] Loaded 2D sound [ Sounds\\SHOT.wav ] at ID 2."}));
    const NEFMODBank::SoundRecord* engine = NEFMODBank::Instance()->GetSound(1);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->loop) << "the first load's flag stays";
    float minDistance = 0, maxDistance = 0;
    engine->sound->get3DMinMaxDistance(&minDistance, &maxDistance);
    EXPECT_EQ(minDistance, 1.0f);
    EXPECT_EQ(maxDistance, 50.0f);
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
}

TEST_F(ScriptSoundTest, PlaysGoOnChannelSlotsWithSerialsAndTheirPositions)
{
    ASSERT_EQ(Do("shot = NESoundAddSound2D('Sounds\\\\shot.wav', false) "
                 "engine = NESoundAddSound3D('Sounds\\\\engine.wav', true, 1, 50)"),
              "");
    // The results are channel and serial. Serials count up over all channels, so the third play
    // gets 3 although it is the first on channel 2.
    EXPECT_EQ(Eval("NESoundPlaySound2D(shot, 0.5)"), "0, 1");
    EXPECT_EQ(Eval("NESoundPlaySound3D(engine, 10, -20, 30.5, 1)"), "1, 2");
    EXPECT_EQ(Eval("NESoundPlaySound2D(shot, 1)"), "2, 3");

    FMOD_VECTOR position = {}, velocity = {};
    // Positions are read from FMOD itself, which shows that the script's coordinates arrive
    // without a changed sign or order.
    ASSERT_EQ(Channel(1)->get3DAttributes(&position, &velocity), FMOD_OK);
    EXPECT_EQ(position.x, 10.0f);
    EXPECT_EQ(position.y, -20.0f);
    EXPECT_EQ(position.z, 30.5f);
    FMOD_MODE mode = 0;
    Channel(1)->getMode(&mode);
    EXPECT_TRUE(mode & FMOD_LOOP_NORMAL) << "a looping sound";

    EXPECT_EQ(Eval("NESoundIsPlaying(0), NESoundIsPlaying(1), NESoundIsPlaying(3)"), "true, true, false");
    // Serial 1 belongs to channel 0, so it is not valid on channel 1; and 3.5 must not be cut to
    // 3, which would match channel 2.
    EXPECT_EQ(
        Eval("NESoundIsValid(0, 1), NESoundIsValid(1, 2), NESoundIsValid(1, 1), NESoundIsValid(2, 3.5)"),
        "true, true, false, false");

    // Positions are whole milliseconds, so 250.9 is read back as 250; 100 ms on the driven clock
    // then make it 350.
    ASSERT_EQ(Do("NESoundSetVolume(0, 0.25) NESoundSetOcclusion(1, 0.5, 0.75) NESoundSetPosition(0, 250.9)"),
              "");
    float volume = 0, direct = 0, reverb = 0;
    Channel(0)->getVolume(&volume);
    Channel(1)->get3DOcclusion(&direct, &reverb);
    EXPECT_EQ(volume, 0.25f);
    EXPECT_EQ(direct, 0.5f);
    EXPECT_EQ(reverb, 0.75f);
    EXPECT_EQ(Eval("NESoundGetPosition(0)"), "250");
    AdvanceMs(100);
    EXPECT_EQ(Eval("NESoundGetPosition(0)"), "350");

    EXPECT_EQ(Eval("select('#', NESoundStop(0))"), "0");
    EXPECT_EQ(Eval("NESoundIsPlaying(0), NESoundGetPosition(0), NESoundIsValid(0, 1)"), "false, 0, true")
        << "the slot keeps its serial until another sound starts there";
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
}

TEST_F(ScriptSoundTest, AStaleSerialIsToldApartFromTheChannelsNewSound)
{
    ASSERT_EQ(Do("shot = NESoundAddSound2D('Sounds\\\\shot.wav', false) "
                 "channel, serial = NESoundPlaySound2D(shot, 1)"),
              "");
    // Longer than the sound's 1000 ms; the frame after it lets the engine notice the end.
    AdvanceMs(1500); // the sound has ended
    RunFrames(1);
    EXPECT_EQ(Eval("NESoundIsPlaying(channel), NESoundIsValid(channel, serial)"), "false, true");
    // Calls on a channel whose sound has ended change nothing and are not fatal.
    ASSERT_EQ(Do("NESoundSetVolume(channel, 0.5) NESoundSetPosition(channel, 10) "
                 "NESoundSetOcclusion(channel, 1, 1)"),
              "");
    EXPECT_EQ(Eval("NESoundGetPosition(channel)"), "0");

    EXPECT_EQ(Eval("NESoundPlaySound2D(shot, 1)"), "0, 2") << "the free channel is used again";
    // The slot now holds serial 2. A script that kept the pair 0, 1 can see that the channel plays
    // another sound.
    EXPECT_EQ(Eval("NESoundIsValid(channel, serial), NESoundIsValid(channel, serial + 1)"), "false, true");
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
    EXPECT_TRUE(NEPlatformTest::MessageBoxes().empty());
}

TEST_F(ScriptSoundTest, ChannelsAndSoundsThatAreNothingReadFalseOrZero)
{
    ASSERT_EQ(Do("NESoundAddSound2D('Sounds\\\\shot.wav', false) NESoundPlaySound2D(0, 1)"), "");
    // Channel 5 was never played on; 32 and -1 are outside the slots.
    for (const char* channel : {"5", "32", "-1", "1e12", "-1e12"})
    {
        // The values of 1e12 do not fit an int, so they must be refused before they are converted
        // to a channel index.
        const std::string c = channel;
        ASSERT_EQ(Do("NESoundSetVolume(" + c + ", 0.5) NESoundSetOcclusion(" + c +
                     ", 1, 1) NESoundSetPosition(" + c + ", 10) NESoundStop(" + c + ")"),
                  "")
            << channel;
        EXPECT_EQ(Eval("NESoundIsPlaying(" + c + "), NESoundGetPosition(" + c + ")"), "false, 0") << channel;
    }
    // 2^32 + 1 would become 1 if cut to 32 bits, and 1 is the serial that channel 0 really holds.
    EXPECT_EQ(
        Eval("NESoundIsValid(5, 0), NESoundIsValid(32, 0), NESoundIsValid(-1, 0), NESoundIsValid(0, -1), "
             "NESoundIsValid(0, 2^32 + 1), NESoundIsValid(0, 'x')"),
        "true, false, false, false, false, false")
        << "a slot never played on holds serial 0";
    // Unknown sound ids play nothing; the channel -1 they give is nothing too.
    EXPECT_EQ(Eval("NESoundPlaySound2D(1, 1)"), "-1, 0");
    EXPECT_EQ(Eval("NESoundPlaySound3D(-1, 0, 0, 0, 1)"), "-1, 0");
    EXPECT_EQ(Eval("NESoundIsPlaying(-1), NESoundIsValid(-1, 0)"), "false, false");
    EXPECT_EQ(Eval("NESoundIsPlaying(0)"), "true") << "the one channel played on was not touched";
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
    EXPECT_EQ(NEPlatformTest::LiveSounds(), 1);
}

TEST_F(ScriptSoundTest, AFailedSoundCallLogsTheFatalLineQuitsWithCode6AndEndsTheOperation)
{
    ASSERT_EQ(Do("shot = NESoundAddSound2D('Sounds\\\\shot.wav', false) "
                 "channel, serial = NESoundPlaySound2D(shot, 1)"),
              "");
    NewLog();
    // The failure hits the named FMOD call once; later calls work again.
    NEPlatformTest::InjectSoundFailure("Channel::setVolume", FMOD_ERR_MEMORY);
    ASSERT_EQ(Do("NESoundSetVolume(channel, 0.5)"), "");
    EXPECT_EQ(NewLog(), Lines{ErrorLine(FMOD_ERR_MEMORY)});
    EXPECT_EQ(PostedQuitCode(), kQuitSound);
    ASSERT_EQ(NEPlatformTest::MessageBoxes().size(), 1u);
    EXPECT_EQ(NEPlatformTest::MessageBoxes()[0].text, ErrorLine(FMOD_ERR_MEMORY));

    // A failed play stores nothing in a slot and gives the channel -1.
    NEPlatformTest::InjectSoundFailure("System::playSound", FMOD_ERR_OUTPUT_INIT);
    EXPECT_EQ(Eval("NESoundPlaySound2D(shot, 1)"), "-1, 0");
    // The first sound still plays under its old serial, so the failed play took neither its slot
    // nor its number.
    EXPECT_EQ(Eval("NESoundIsValid(channel, serial), NESoundIsPlaying(channel)"), "true, true");
    EXPECT_EQ(PostedQuitCode(), kQuitSound);

    // A failed load appends no record: the next sound takes the next id.
    NEPlatformTest::InjectSoundFailure("System::createSound", FMOD_ERR_FORMAT);
    EXPECT_EQ(Eval("NESoundAddSound3D('Sounds\\\\engine.wav', false, 1, 2)"), "-1, 0");
    EXPECT_EQ(PostedQuitCode(), kQuitSound);
    // Id 1 shows that the failed load left no gap, and that its name was not remembered as loaded.
    EXPECT_EQ(Eval("NESoundAddSound3D('Sounds\\\\engine.wav', false, 1, 2)"), "1, 2000");
    EXPECT_EQ(Eval("NESoundAddSound2D('Sounds\\\\missing.wav', false)"), "-1, 0");
    // The failed play, the failed load, the good load and the missing file wrote one line each
    // since the log was last read.
    EXPECT_EQ(NewLog().size(), 4u);
    EXPECT_EQ(PostedQuitCode(), kQuitSound);
}

class ScriptSoundOffTest : public ScriptSoundTest
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which copies it into the settings and starts the engine.
        withSound = false;
        ScriptSoundTest::SetUp();
    }
};

// Here the results are 0, 0 and not the -1, 0 of a failure, so a script runs on with ids and
// channels that do nothing.
TEST_F(ScriptSoundOffTest, WithoutASoundSystemLoadsAndPlaysGiveZeroAndSettersDoNothing)
{
    EXPECT_EQ(Eval("NESoundAddSound2D('Sounds\\\\shot.wav', false)"), "0, 0");
    EXPECT_EQ(Eval("NESoundAddSound3D('Sounds\\\\engine.wav', false, 1, 2)"), "0, 0");
    EXPECT_EQ(Eval("NESoundPlaySound2D(0, 1)"), "0, 0") << "channel 0 and the serial slot 0 holds";
    EXPECT_EQ(Eval("NESoundPlaySound3D(0, 1, 2, 3, 1)"), "0, 0");
    ASSERT_EQ(
        Do("NESoundSetVolume(0, 1) NESoundSetOcclusion(0, 1, 1) NESoundSetPosition(0, 5) NESoundStop(0)"),
        "");
    // Nothing ever started in slot 0, so it holds serial 0 and the pair given by the plays above
    // counts as valid, though not as playing.
    EXPECT_EQ(Eval("NESoundIsPlaying(0), NESoundIsValid(0, 0), NESoundGetPosition(0)"), "false, true, 0");
    EXPECT_EQ(NewLog(), Lines{});
    EXPECT_EQ(PostedQuitCode(), kNoQuit);
}

} // namespace
