// The calls of the sound library that the engine makes, declared in our own words over a silent
// sound system: it keeps sounds, channels, 3D attributes and the listener, takes sound lengths from
// WAV headers, lets a channel's play position follow the performance counter (so a driven clock
// drives it), and plays nothing. Tests can make any call fail with a chosen result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Results. 0 is success; the failures are our own set, with texts from FMOD_ErrorString.
enum FMOD_RESULT
{
    FMOD_OK = 0,
    FMOD_ERR_CHANNEL_STOLEN,
    FMOD_ERR_FILE_BAD,
    FMOD_ERR_FILE_NOTFOUND,
    FMOD_ERR_FORMAT,
    FMOD_ERR_INITIALIZED,
    FMOD_ERR_INVALID_HANDLE,
    FMOD_ERR_INVALID_PARAM,
    FMOD_ERR_INVALID_POSITION,
    FMOD_ERR_MEMORY,
    FMOD_ERR_NEEDS3D,
    FMOD_ERR_OUTPUT_INIT,
    FMOD_ERR_UNINITIALIZED,
    FMOD_RESULT_COUNT
};

// The text of a result: "No errors." for FMOD_OK, "Unknown error." for a value outside the set.
const char* FMOD_ErrorString(FMOD_RESULT result);

typedef unsigned int FMOD_MODE;
constexpr FMOD_MODE FMOD_DEFAULT = 0x00000000;
constexpr FMOD_MODE FMOD_LOOP_OFF = 0x00000001;
constexpr FMOD_MODE FMOD_LOOP_NORMAL = 0x00000002;
constexpr FMOD_MODE FMOD_LOOP_BIDI = 0x00000004;
constexpr FMOD_MODE FMOD_2D = 0x00000008;
constexpr FMOD_MODE FMOD_3D = 0x00000010;
constexpr FMOD_MODE FMOD_HARDWARE = 0x00000020;
constexpr FMOD_MODE FMOD_SOFTWARE = 0x00000040;

typedef unsigned int FMOD_INITFLAGS;
constexpr FMOD_INITFLAGS FMOD_INIT_NORMAL = 0x00000000;
constexpr FMOD_INITFLAGS FMOD_INIT_SOFTWARE_OCCLUSION = 0x00000008;

typedef unsigned int FMOD_CAPS;
constexpr FMOD_CAPS FMOD_CAPS_NONE = 0x00000000;
constexpr FMOD_CAPS FMOD_CAPS_HARDWARE = 0x00000001;

typedef unsigned int FMOD_TIMEUNIT;
constexpr FMOD_TIMEUNIT FMOD_TIMEUNIT_MS = 0x00000001;
constexpr FMOD_TIMEUNIT FMOD_TIMEUNIT_PCM = 0x00000002;
constexpr FMOD_TIMEUNIT FMOD_TIMEUNIT_PCMBYTES = 0x00000004;

enum FMOD_SPEAKERMODE
{
    FMOD_SPEAKERMODE_RAW,
    FMOD_SPEAKERMODE_MONO,
    FMOD_SPEAKERMODE_STEREO,
    FMOD_SPEAKERMODE_QUAD,
    FMOD_SPEAKERMODE_SURROUND,
    FMOD_SPEAKERMODE_5POINT1,
    FMOD_SPEAKERMODE_7POINT1,
    FMOD_SPEAKERMODE_MAX
};

enum FMOD_CHANNELINDEX
{
    FMOD_CHANNEL_FREE = -1, // the first channel not playing, else the one that started longest ago
    FMOD_CHANNEL_REUSE = -2 // the channel passed in, when it is one
};

struct FMOD_VECTOR
{
    float x;
    float y;
    float z;
};

struct FMOD_CREATESOUNDEXINFO; // extended creation data; the engine never passes any

namespace FMOD
{

class Sound;
class Channel;

// Objects are made and freed by the system; their addresses are handles the system checks.
class System
{
public:
    FMOD_RESULT release(); // closes when still open, frees every sound and the system
    FMOD_RESULT getVersion(unsigned int* version);
    FMOD_RESULT getDriverCaps(int driver, FMOD_CAPS* caps, int* minFrequency, int* maxFrequency,
                              FMOD_SPEAKERMODE* controlPanelSpeakerMode);
    FMOD_RESULT setSpeakerMode(FMOD_SPEAKERMODE mode); // before init only
    FMOD_RESULT getSpeakerMode(FMOD_SPEAKERMODE* mode);
    FMOD_RESULT init(int maxChannels, FMOD_INITFLAGS flags, void* extraDriverData);
    FMOD_RESULT close(); // stops every channel; sounds stay until released
    FMOD_RESULT update();
    FMOD_RESULT set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale);
    FMOD_RESULT get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale);
    FMOD_RESULT set3DListenerAttributes(int listener, const FMOD_VECTOR* position,
                                        const FMOD_VECTOR* velocity, const FMOD_VECTOR* forward,
                                        const FMOD_VECTOR* up);
    FMOD_RESULT get3DListenerAttributes(int listener, FMOD_VECTOR* position, FMOD_VECTOR* velocity,
                                        FMOD_VECTOR* forward, FMOD_VECTOR* up);
    // Reads a file; a RIFF WAVE file gives its length, other formats are kept with length 0.
    FMOD_RESULT createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* extendedInfo,
                            Sound** sound);
    FMOD_RESULT playSound(FMOD_CHANNELINDEX channelId, Sound* sound, bool paused, Channel** channel);
    FMOD_RESULT getChannel(int channelId, Channel** channel);
    FMOD_RESULT getChannelsPlaying(int* channels);

protected:
    System() = default;
    ~System() = default;
};

class Sound
{
public:
    FMOD_RESULT release(); // stops the channels playing it
    FMOD_RESULT getLength(unsigned int* length, FMOD_TIMEUNIT unit);
    FMOD_RESULT getMode(FMOD_MODE* mode);
    FMOD_RESULT getName(char* name, int length);
    FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance); // 3D sounds only
    FMOD_RESULT get3DMinMaxDistance(float* minDistance, float* maxDistance);

protected:
    Sound() = default;
    ~Sound() = default;
};

// A channel is valid while it plays (paused counts as playing); once it has ended or was stopped
// its calls answer FMOD_ERR_INVALID_HANDLE until a new sound starts on it.
class Channel
{
public:
    FMOD_RESULT stop();
    FMOD_RESULT isPlaying(bool* playing);
    FMOD_RESULT setPaused(bool paused);
    FMOD_RESULT getPaused(bool* paused);
    FMOD_RESULT setVolume(float volume); // kept within 0..1
    FMOD_RESULT getVolume(float* volume);
    FMOD_RESULT setMode(FMOD_MODE mode);  // the loop bits
    FMOD_RESULT getMode(FMOD_MODE* mode); // the sound's mode with the channel's loop bits
    FMOD_RESULT setPosition(unsigned int position, FMOD_TIMEUNIT unit);
    FMOD_RESULT getPosition(unsigned int* position, FMOD_TIMEUNIT unit);
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity); // 3D sounds only
    FMOD_RESULT get3DAttributes(FMOD_VECTOR* position, FMOD_VECTOR* velocity);
    FMOD_RESULT set3DOcclusion(float directOcclusion, float reverbOcclusion);
    FMOD_RESULT get3DOcclusion(float* directOcclusion, float* reverbOcclusion);
    FMOD_RESULT getIndex(int* index);
    FMOD_RESULT getCurrentSound(Sound** sound);

protected:
    Channel() = default;
    ~Channel() = default;
};

} // namespace FMOD

FMOD_RESULT FMOD_System_Create(FMOD::System** system);

// What a WAV file's header says: the sample rate, the frame size and the number of sample frames
// of the data present in the file. Every field is checked against the bytes given.
struct NEWavInfo
{
    unsigned int formatTag;
    unsigned int channels;
    unsigned int sampleRate;
    unsigned int bytesPerSecond;
    unsigned int blockAlign;
    unsigned int bitsPerSample;
    uint64_t dataBytes;
    uint64_t frames;
    unsigned int lengthMs;
};
// FMOD_OK and the header's facts; FMOD_ERR_FORMAT for bytes that are not a sound WAV file.
FMOD_RESULT NEReadWavInfo(const unsigned char* data, size_t size, NEWavInfo* info);

namespace NEPlatformTest
{

// Makes the next calls of the named function fail: the call named `call` ("System::init",
// "System::createSound", "Channel::setVolume", ...) succeeds `skip` more times and then returns
// `result` once. Several names may be armed at once.
void InjectSoundFailure(const std::string& call, FMOD_RESULT result, int skip = 0);
void ClearSoundFailures();
// The version getVersion reports (for the version check of the sound bank); 0 restores ours.
void SetSoundVersion(unsigned int version);
unsigned int SilentSoundVersion();

// What the system was given and did.
int LiveSoundSystems();
int LiveSounds();
int SoundInitChannels(FMOD::System* system); // 0 until init
FMOD_INITFLAGS SoundInitFlags(FMOD::System* system);
int SoundUpdates(FMOD::System* system);

} // namespace NEPlatformTest
