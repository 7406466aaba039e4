/*
 * Checks the WAV header reader and the silent implementation of the FMOD interface, which plays
 * nothing but keeps time, channels and errors as a real one would. The header tests build WAV
 * bytes in memory and alter single fields. The fixture for the rest drives the clock by hand,
 * creates a system with four channels and offers helpers that load, play and advance time.
 * Playback therefore depends on the counter and not on real waiting. On the way out the system is
 * released first, and then the counts of live systems and sounds must be zero.
 */
#include "platform/NEPlatformTest.h"
#include "platform/NESound.h"
#include "tests/support/NETempDir.h"
#include "tests/support/NEWavFile.h"

#include <gtest/gtest.h>

namespace
{

const unsigned char* Bytes(const std::string& s)
{
    // Gives a view into the string's own storage, so the string must outlive the pointer and stay
    // unchanged while it is used.
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(WavHeader, LengthsComeFromTheHeaderAndTheDataPresent)
{
    // The RIFF size is left at 0 and an extra chunk stands before the format, so the reader can
    // rely neither on that size nor on fixed offsets. The three bytes of content take up four;
    // without the skipped padding byte the next chunk name would be read one byte too early.
    std::string oddChunk = "RIFF";
    NEPutU32(oddChunk, 0);
    oddChunk += "WAVEjunk";
    NEPutU32(oddChunk, 3); // an odd chunk is padded to an even size
    oddChunk += std::string("abc") + '\0';
    std::string plain = NEMakeWav(1000, 8000);
    // The first 12 bytes, RIFF, the size and WAVE, are already in place, so the format and data
    // chunks are appended without them.
    oddChunk += plain.substr(12);

    std::string cut = NEMakeWav(1000, 8000);
    // One second at 8000 Hz in 16-bit mono is 16000 bytes. The data chunk still claims that size,
    // but the 8000 bytes present are 4000 frames, or 500 ms.
    cut.resize(cut.size() - 8000); // half the samples are missing

    std::string adpcm = NEMakeWav(500, 8000);
    // Offset 20 holds the format tag and offsets 28 to 31 the bytes per second, with the lowest
    // byte first: 0x40, 0x1F, 0, 0 is 8000. The 8000 bytes of data then last 1000 ms, and 8000
    // frames follow from the sample rate. Read as plain 16-bit samples they would give 500 ms and
    // 4000 frames.
    adpcm[20] = 2;                                                        // a compressed format tag
    adpcm[28] = static_cast<char>(0x40), adpcm[29] = 0x1F, adpcm[30] = 0; // 8000 bytes per second

    const struct
    {
        const char* name;
        std::string bytes;
        unsigned int lengthMs;
        uint64_t frames;
    } cases[] = {{"one second mono 16-bit", NEMakeWav(1000, 22050), 1000, 22050},
                 {"stereo 8-bit", NEMakeWav(250, 44100, 2, 8), 250, 11025},
                 {"chunk before the format", oddChunk, 1000, 8000},
                 {"cut short", cut, 500, 4000},
                 {"compressed, timed by byte rate", adpcm, 1000, 8000},
                 {"empty data", NEMakeWav(0), 0, 0}};
    for (const auto& c : cases)
    {
        NEWavInfo info;
        // The assertion stops the test when a header is refused, since info would then hold
        // nothing worth comparing.
        ASSERT_EQ(NEReadWavInfo(Bytes(c.bytes), c.bytes.size(), &info), FMOD_OK) << c.name;
        EXPECT_EQ(info.lengthMs, c.lengthMs) << c.name;
        EXPECT_EQ(info.frames, c.frames) << c.name;
    }
}

TEST(WavHeader, DamagedHeadersAreRefused)
{
    std::string good = NEMakeWav(100);
    // The RIFF header takes 12 bytes and the format chunk 24, so 36 bytes end right before the
    // data chunk.
    std::string noData = good.substr(0, 36);
    std::string shortFormat = good;
    shortFormat[16] = 8; // a format chunk of 8 bytes
    std::string noChannels = good;
    // The channel count is a 16-bit value at offset 22; its upper byte is already 0, so clearing
    // the lower one makes it zero.
    noChannels[22] = 0;
    std::string noRate = good;
    noRate[24] = noRate[25] = noRate[26] = noRate[27] = 0;
    std::string notWave = good;
    notWave[8] = 'X';
    std::string hugeChunk = good.substr(0, 12) + "LIST";
    // The chunk's content starts at offset 20. Adding its size in 32 bits would wrap round to 19
    // and send the reader backwards; it has to see that the chunk runs past the end instead. The
    // intact format and data behind it are then never reached.
    NEPutU32(hugeChunk, 0xFFFFFFFF);
    hugeChunk += good.substr(12);

    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty", ""},
                 {"riff only", "RIFF"},
                 {"no data chunk", noData},
                 {"format too short", shortFormat},
                 {"no channels", noChannels},
                 {"no sample rate", noRate},
                 {"not WAVE", notWave},
                 {"a chunk past the end hides the rest", hugeChunk},
                 {"format cut off", good.substr(0, 30)}};
    for (const auto& c : cases)
    {
        NEWavInfo info;
        EXPECT_EQ(NEReadWavInfo(Bytes(c.bytes), c.bytes.size(), &info), FMOD_ERR_FORMAT) << c.name;
    }
}

// Gives each test an initialised system, two files to load and a clock that moves when AdvanceMs
// is called.
class SilentSoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is taken over before the system exists, so no playback is ever timed by the
        // real counter.
        NEPlatformTest::DriveClock(true);
        NEPlatformTest::SetCounter(0);
        dir.Write("one.wav", NEMakeWav(1000));
        dir.Write("music.ogg", "OggS and more");
        ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
        ASSERT_EQ(system->init(4, FMOD_INIT_SOFTWARE_OCCLUSION, nullptr), FMOD_OK);
    }

    void TearDown() override
    {
        // The system is still null if its creation failed in SetUp, and TearDown runs even then.
        if (system)
        {
            EXPECT_EQ(system->release(), FMOD_OK);
        }
        // The tests mostly leave their sounds unreleased, so a count of zero here shows that
        // releasing the system frees them too.
        EXPECT_EQ(NEPlatformTest::LiveSoundSystems(), 0);
        EXPECT_EQ(NEPlatformTest::LiveSounds(), 0);
        // A failure that was injected but not used up would otherwise strike in the next test.
        NEPlatformTest::ClearSoundFailures();
        NEPlatformTest::DriveClock(false);
    }

    static void AdvanceMs(int64_t ms)
    {
        // Multiplying before dividing keeps the fraction: at 10,000,000 counts per second, 1 ms is
        // 10,000 counts.
        NEPlatformTest::AdvanceCounter(ms * NEPlatformTest::CounterFrequency() / 1000);
    }

    FMOD::Sound* Load(const char* name, FMOD_MODE mode = FMOD_HARDWARE)
    {
        FMOD::Sound* sound = nullptr;
        // A failed load is reported but does not stop the test, so the caller may get null.
        EXPECT_EQ(system->createSound((dir / name).c_str(), mode, nullptr, &sound), FMOD_OK) << name;
        return sound;
    }

    FMOD::Channel* Play(FMOD::Sound* sound)
    {
        FMOD::Channel* channel = nullptr;
        EXPECT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
        return channel;
    }

    static int Index(FMOD::Channel* channel)
    {
        // The -1 remains if getIndex gives no answer, and so cannot be mistaken for channel 0.
        int index = -1;
        channel->getIndex(&index);
        return index;
    }

    NETempDir dir;
    FMOD::System* system = nullptr;
};

TEST_F(SilentSoundTest, SoundsAreReadFromFiles)
{
    FMOD::Sound* wav = Load("one.wav");
    unsigned int length = 0;
    EXPECT_EQ(wav->getLength(&length, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(length, 1000u);
    EXPECT_EQ(wav->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(length, 22050u);

    FMOD::Sound* ogg = Load("music.ogg");
    EXPECT_EQ(ogg->getLength(&length, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(length, 0u) << "a format the silent system cannot measure";

    dir.Write("broken.wav", "RIFF1234WAVE");
    dir.Write("empty.wav", "");
    // The pointer starts out non-null so that the check below proves that a failed createSound
    // clears it.
    FMOD::Sound* none = reinterpret_cast<FMOD::Sound*>(1);
    EXPECT_EQ(system->createSound((dir / "missing.wav").c_str(), FMOD_HARDWARE, nullptr, &none),
              FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(system->createSound((dir / "broken.wav").c_str(), FMOD_HARDWARE, nullptr, &none),
              FMOD_ERR_FORMAT);
    EXPECT_EQ(system->createSound((dir / "empty.wav").c_str(), FMOD_HARDWARE, nullptr, &none),
              FMOD_ERR_FILE_BAD);
    EXPECT_EQ(system->createSound(dir.Path().c_str(), FMOD_HARDWARE, nullptr, &none), FMOD_ERR_FILE_NOTFOUND);
    // Just the WAV and the Ogg file count; the four failed loads left no sound behind.
    EXPECT_EQ(NEPlatformTest::LiveSounds(), 2);

    // Distances need a sound that was loaded with FMOD_3D, and the nearer one must not exceed the
    // farther.
    EXPECT_EQ(wav->set3DMinMaxDistance(1.0f, 2.0f), FMOD_ERR_NEEDS3D);
    FMOD::Sound* in3D = Load("one.wav", FMOD_3D | FMOD_SOFTWARE);
    EXPECT_EQ(in3D->set3DMinMaxDistance(5.0f, 1.0f), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(in3D->set3DMinMaxDistance(5.0f, 500.0f), FMOD_OK);
    float minDistance = 0, maxDistance = 0;
    in3D->get3DMinMaxDistance(&minDistance, &maxDistance);
    EXPECT_EQ(minDistance, 5.0f);
    EXPECT_EQ(maxDistance, 500.0f);
}

TEST_F(SilentSoundTest, ChannelsPlayForTheSoundsLengthThenBecomeInvalid)
{
    FMOD::Sound* sound = Load("one.wav");
    FMOD::Channel* channel = Play(sound);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(Index(channel), 0);
    AdvanceMs(400);
    unsigned int position = 0;
    EXPECT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(position, 400u);

    EXPECT_EQ(channel->setPaused(true), FMOD_OK);
    // Five times the sound's length goes by, yet the position stays at 400 ms because time does
    // not count while paused.
    AdvanceMs(5000);
    bool playing = false;
    EXPECT_EQ(channel->isPlaying(&playing), FMOD_OK);
    EXPECT_TRUE(playing) << "a paused channel still plays";
    EXPECT_EQ(channel->setPaused(false), FMOD_OK);
    EXPECT_EQ(channel->setPosition(900, FMOD_TIMEUNIT_MS), FMOD_OK);
    // The refused position leaves the channel at 900 ms, so the next 100 ms bring it exactly to
    // the end at 1000, where it stops being valid.
    EXPECT_EQ(channel->setPosition(1001, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_POSITION);
    AdvanceMs(100);

    EXPECT_EQ(channel->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
    // playing was true from the earlier query, so false shows that the call writes its result even
    // when it returns an error.
    EXPECT_FALSE(playing);
    EXPECT_EQ(channel->setVolume(0.5f), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(channel->stop(), FMOD_ERR_INVALID_HANDLE);
    EXPECT_EQ(Index(channel), 0) << "the index stays known";
    EXPECT_EQ(Index(Play(sound)), 0) << "the ended channel is free again";
}

TEST_F(SilentSoundTest, LoopingWrapsAndTheLoopModeShows)
{
    FMOD::Sound* sound = Load("one.wav");
    FMOD::Channel* channel = Play(sound);
    FMOD_MODE soundMode = 0, channelMode = 0;
    sound->getMode(&soundMode);
    channel->getMode(&channelMode);
    EXPECT_EQ(channelMode, soundMode);
    EXPECT_EQ(channel->setMode(FMOD_LOOP_NORMAL), FMOD_OK);
    channel->getMode(&channelMode);
    // Setting a loop mode replaces the loop setting and keeps FMOD_HARDWARE from the load.
    EXPECT_EQ(channelMode, FMOD_HARDWARE | FMOD_LOOP_NORMAL);
    AdvanceMs(2500);
    unsigned int position = 0;
    EXPECT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_MS), FMOD_OK);
    // 2500 ms are two full passes of 1000 ms and 500 ms of the third.
    EXPECT_EQ(position, 500u);
    EXPECT_EQ(channel->setMode(FMOD_LOOP_OFF), FMOD_OK);
    // From position 500 there are 500 ms left, so the channel still plays after 499 and ends with
    // one more. Had the full 2500 ms been kept as its position, it would have ended as soon as
    // looping was switched off.
    AdvanceMs(499);
    bool playing = false;
    channel->isPlaying(&playing);
    EXPECT_TRUE(playing);
    AdvanceMs(1);
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing) << "plays out the current pass, then ends";
}

TEST_F(SilentSoundTest, FreeChannelsGoLowestFirstThenTheOldestIsTaken)
{
    FMOD::Sound* sound = Load("music.ogg"); // plays until stopped
    int indices[5];
    for (int& index : indices)
    {
        index = Index(Play(sound));
        // The pause gives each channel a different start time, so the oldest is unambiguous:
        // channel 0 started at 0 ms, the others at 10, 20 and 30.
        AdvanceMs(10);
    }
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[3], 3);
    EXPECT_EQ(indices[4], 0) << "all four busy: the oldest is taken";
    FMOD::Channel* second = nullptr;
    system->getChannel(2, &second);
    // Stopping channel 2 leaves one gap, which the next sound fills instead of displacing a busy
    // channel; four are playing again afterwards.
    EXPECT_EQ(second->stop(), FMOD_OK);
    EXPECT_EQ(Index(Play(sound)), 2);
    int playing = 0;
    system->getChannelsPlaying(&playing);
    EXPECT_EQ(playing, 4);
}

TEST_F(SilentSoundTest, ThreeDAttributesAndTheListenerAreKept)
{
    FMOD::Sound* flat = Load("one.wav");
    FMOD::Sound* spatial = Load("one.wav", FMOD_3D | FMOD_SOFTWARE);
    FMOD_VECTOR at = {1, 2, 3}, still = {0, 0, 0};
    EXPECT_EQ(Play(flat)->set3DAttributes(&at, &still), FMOD_ERR_NEEDS3D);
    FMOD::Channel* channel = Play(spatial);
    EXPECT_EQ(channel->set3DAttributes(&at, &still), FMOD_OK);
    // A value out of range is accepted and clamped, not refused: 2.0 comes back as 1.0.
    EXPECT_EQ(channel->set3DOcclusion(0.25f, 2.0f), FMOD_OK);
    FMOD_VECTOR position, velocity;
    channel->get3DAttributes(&position, &velocity);
    EXPECT_EQ(position.z, 3.0f);
    float direct = 0, reverb = 0;
    channel->get3DOcclusion(&direct, &reverb);
    EXPECT_EQ(direct, 0.25f);
    EXPECT_EQ(reverb, 1.0f) << "kept within 0..1";

    FMOD_VECTOR forward = {0, 0, -1}, up = {0, 1, 0};
    EXPECT_EQ(system->set3DListenerAttributes(0, &at, &still, &forward, &up), FMOD_OK);
    // Index 0 is the one listener accepted here.
    EXPECT_EQ(system->set3DListenerAttributes(1, &at, &still, &forward, &up), FMOD_ERR_INVALID_PARAM);
    FMOD_VECTOR gotForward;
    // Null may be passed for the vectors that the caller does not want.
    system->get3DListenerAttributes(0, &position, nullptr, &gotForward, nullptr);
    EXPECT_EQ(position.y, 2.0f);
    EXPECT_EQ(gotForward.z, -1.0f);
    EXPECT_EQ(system->set3DSettings(1.0f, 100.0f, 1.0f), FMOD_OK);
    // The second argument is the distance factor, the number of units per metre, and zero is
    // refused.
    EXPECT_EQ(system->set3DSettings(1.0f, 0.0f, 1.0f), FMOD_ERR_INVALID_PARAM);
}

TEST_F(SilentSoundTest, InjectedFailuresComeOnceAfterTheirSkips)
{
    FMOD::Sound* sound = Load("one.wav");
    // The last argument is the number of calls let through first: with 1, the first setVolume
    // works, the second fails and the third works again.
    NEPlatformTest::InjectSoundFailure("Channel::setVolume", FMOD_ERR_MEMORY, 1);
    FMOD::Channel* channel = Play(sound);
    EXPECT_EQ(channel->setVolume(0.5f), FMOD_OK);
    EXPECT_EQ(channel->setVolume(0.5f), FMOD_ERR_MEMORY);
    EXPECT_EQ(channel->setVolume(0.5f), FMOD_OK);

    // Without a skip count, the very next call fails.
    NEPlatformTest::InjectSoundFailure("System::playSound", FMOD_ERR_OUTPUT_INIT);
    FMOD::Channel* none = nullptr;
    EXPECT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, false, &none), FMOD_ERR_OUTPUT_INIT);
    EXPECT_EQ(none, nullptr);

    EXPECT_STREQ(FMOD_ErrorString(FMOD_OK), "No errors.");
    // One past the last code and a negative code both have to be caught before any table lookup.
    EXPECT_STREQ(FMOD_ErrorString(FMOD_RESULT_COUNT), "Unknown error.");
    EXPECT_STREQ(FMOD_ErrorString(static_cast<FMOD_RESULT>(-3)), "Unknown error.");
    EXPECT_STRNE(FMOD_ErrorString(FMOD_ERR_MEMORY), "Unknown error.");
}

TEST_F(SilentSoundTest, SystemLifecycleRules)
{
    EXPECT_EQ(system->init(4, 0, nullptr), FMOD_ERR_INITIALIZED);
    EXPECT_EQ(system->setSpeakerMode(FMOD_SPEAKERMODE_MONO), FMOD_ERR_INITIALIZED);
    // The channels and flags are still those from SetUp, so the refused second init, which passed
    // flags of 0, changed nothing.
    EXPECT_EQ(NEPlatformTest::SoundInitChannels(system), 4);
    EXPECT_EQ(NEPlatformTest::SoundInitFlags(system), FMOD_INIT_SOFTWARE_OCCLUSION);
    // The mode starts at a value other than the expected one, so the comparison proves that the
    // call wrote it.
    FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
    EXPECT_EQ(system->getDriverCaps(0, nullptr, nullptr, nullptr, &mode), FMOD_OK);
    EXPECT_EQ(mode, FMOD_SPEAKERMODE_STEREO);
    EXPECT_EQ(system->getDriverCaps(1, nullptr, nullptr, nullptr, &mode), FMOD_ERR_INVALID_PARAM);
    unsigned int version = 0;
    system->getVersion(&version);
    EXPECT_EQ(version, NEPlatformTest::SilentSoundVersion());

    FMOD::Sound* sound = Load("one.wav");
    FMOD::Channel* channel = Play(sound);
    EXPECT_EQ(system->update(), FMOD_OK);
    EXPECT_EQ(NEPlatformTest::SoundUpdates(system), 1);
    // The channel pointer stays usable after its sound is gone; it merely reports that it no
    // longer plays.
    EXPECT_EQ(sound->release(), FMOD_OK);
    bool playing = true;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing) << "a released sound stops its channels";

    sound = Load("one.wav");
    Play(sound);
    EXPECT_EQ(system->close(), FMOD_OK);
    EXPECT_EQ(system->update(), FMOD_ERR_UNINITIALIZED);
    FMOD::Sound* late = nullptr;
    EXPECT_EQ(system->createSound((dir / "one.wav").c_str(), FMOD_HARDWARE, nullptr, &late),
              FMOD_ERR_UNINITIALIZED);
    // The first sound was released and the late one was never created, which leaves the second.
    // TearDown then releases the closed system and expects zero.
    EXPECT_EQ(NEPlatformTest::LiveSounds(), 1) << "sounds stay until the system is released";
}

} // namespace
