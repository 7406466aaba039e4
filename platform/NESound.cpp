// The silent sound system. Everything runs on the calling thread; nothing is mixed or played.
#include "platform/NESound.h"

#include "platform/NEPath.h"
#include "platform/NEWin32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{

// The version getVersion answers until SetSoundVersion gives another one; giving 0 there brings
// this one back.
constexpr unsigned int kSilentVersion = 0x00042000;
constexpr int kMaxChannels = 4093;
// Masks the loop choice out of a mode. Channels keep these bits apart from the rest of the mode,
// so that a channel can loop differently from the sound it plays.
constexpr FMOD_MODE kLoopBits = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
constexpr FMOD_VECTOR kZero = {0.0f, 0.0f, 0.0f};

// A system owns its sounds and channels through plain pointers and deletes them itself. Channels
// are made by init and reused for one play after another, while sounds come and go with
// createSound and release. The public FMOD classes are the bases of these structs, so a handle is
// the object's own address seen as its base.
struct SilentSystem;
struct SilentSound;
struct SilentChannel;

// Kept beside each address in g_live, so that a live sound passed where a channel is expected is
// refused like a dead handle.
enum class Kind
{
    System,
    Sound,
    Channel
};

// Every object handed out, so that a handle can be checked before it is used.
std::map<const void*, Kind> g_live;

// A planned failure: the next skip calls go through, the one after them answers result. With skip
// 2 the first two calls work, the third fails and the fourth works again, because the entry is
// erased once it has been used.
struct Injection
{
    FMOD_RESULT result;
    int skip;
};
std::map<std::string, Injection> g_injections;
unsigned int g_version = kSilentVersion;

// Only compares the address with the map's keys and never reads through it, so null and pointers
// to deleted objects can be asked about too.
bool IsLive(const void* object, Kind kind)
{
    auto found = g_live.find(object);
    return found != g_live.end() && found->second == kind;
}

// The injected failure of a call, once its skips are used up; FMOD_OK otherwise.
FMOD_RESULT Injected(const char* call)
{
    auto found = g_injections.find(call);
    if (found == g_injections.end()) return FMOD_OK;
    if (found->second.skip > 0)
    {
        --found->second.skip;
        return FMOD_OK;
    }
    // The result is copied out before the erase, which destroys the entry it is stored in.
    FMOD_RESULT result = found->second.result;
    g_injections.erase(found);
    return result;
}

// The counter in milliseconds with the fraction kept: 15000 ticks at 10000000 a second give 1.5.
// Play positions are differences of these values, so driving the platform clock also moves the
// sounds on.
double NowMs()
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Cuts off the fraction and holds the value within 32 bits: 1999.9 gives 1999. Converting a
// negative, too large or NaN double directly would be undefined behaviour; the negated comparison
// catches NaN along with zero and the negatives.
unsigned int ToUnsigned(double value)
{
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<unsigned int>(value);
}

// Little-endian whatever the machine's byte order, and with no demand on alignment: the bytes 10
// 27 00 00 (hex) give 10000. The top byte is widened to unsigned before its shift, since 0x80 or
// more shifted by 24 does not fit a signed int.
uint32_t ReadU32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t ReadU16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// What is kept of a loaded file: its name, mode and measurements, not its samples. The owner's
// list of sounds holds the object, and DeleteSound is what takes it out of there, out of g_live
// and out of the channels.
struct SilentSound : FMOD::Sound
{
    SilentSystem* owner = nullptr;
    std::string name;
    FMOD_MODE mode = FMOD_DEFAULT;
    NEWavInfo info = {};
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
};

// One voice of a system. Its play position is not stored but worked out from the clock:
// basePositionMs plus, unless paused, the time since resumedAtMs. Whatever changes the pause, the
// loop or the position has to set both fields anew, or time already past would be counted under
// the new state.
struct SilentChannel : FMOD::Channel
{
    SilentSystem* owner = nullptr;
    // The channel's place in the owner's list, fixed when init makes it.
    int index = 0;
    SilentSound* sound = nullptr; // null while nothing plays on the channel
    uint64_t startSequence = 0;   // order of the plays, for taking the oldest channel
    bool paused = false;
    float volume = 1.0f;
    FMOD_MODE loop = 0; // the loop bits; 0 plays once
    // The position at the moment resumedAtMs, in milliseconds; while paused it is the whole
    // position.
    double basePositionMs = 0.0;
    double resumedAtMs = 0.0;
    FMOD_VECTOR position = kZero;
    FMOD_VECTOR velocity = kZero;
    float directOcclusion = 0.0f;
    float reverbOcclusion = 0.0f;

    // Puts the channel back to its defaults for a new play, so that volume, placing and occlusion
    // of the sound before do not carry over. A sound still playing here is simply replaced. The
    // loop starts as the sound's mode asks and can then be changed for this play alone.
    void Start(SilentSound* newSound, uint64_t sequence, bool startPaused)
    {
        sound = newSound;
        startSequence = sequence;
        paused = startPaused;
        volume = 1.0f;
        loop = newSound->mode & kLoopBits;
        basePositionMs = 0.0;
        resumedAtMs = NowMs();
        position = kZero;
        velocity = kZero;
        directOcclusion = 0.0f;
        reverbOcclusion = 0.0f;
    }

    // FMOD_LOOP_OFF is among the kept bits but does not count as looping, and a back-and-forth
    // loop is timed like a normal one.
    bool Looping() const { return (loop & (FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI)) != 0; }

    // With base 300, resumed at 1000 and now 1900 the position is 1200. On a looping sound of 1000
    // ms that wraps to 200; without a loop it stays 1200, which is how Playing sees that the sound
    // has run out.
    double PositionMs() const
    {
        double position = basePositionMs + (paused ? 0.0 : NowMs() - resumedAtMs);
        double length = sound ? sound->info.lengthMs : 0.0;
        // A length of 0 means the duration is unknown; fmod by 0 would give NaN, so such a
        // position just keeps growing.
        if (Looping() && length > 0.0) position = std::fmod(position, length);
        return position;
    }

    // Fixes the running position, so that a change of pause or loop applies from now on.
    void Snapshot()
    {
        // The position has to be taken first, since it is worked out from the old resumedAtMs.
        basePositionMs = PositionMs();
        resumedAtMs = NowMs();
    }

    // Whether a sound still plays here; a sound that has run out frees the channel.
    bool Playing()
    {
        if (!sound) return false;
        unsigned int length = sound->info.lengthMs;
        if (!Looping() && length > 0 && PositionMs() >= length) sound = nullptr;
        return sound != nullptr;
    }
};

// The root object: it owns the sounds and channels and keeps the settings, which are stored and
// given back but change nothing audible. init and close switch initialised; the sounds, the 3D
// settings and the counts outlast a close.
struct SilentSystem : FMOD::System
{
    bool initialised = false;
    int maxChannels = 0;
    FMOD_INITFLAGS flags = 0;
    FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
    float dopplerScale = 1.0f;
    float distanceFactor = 1.0f;
    float rolloffScale = 1.0f;
    FMOD_VECTOR listenerPosition = kZero;
    FMOD_VECTOR listenerVelocity = kZero;
    FMOD_VECTOR listenerForward = {0.0f, 0.0f, 1.0f};
    FMOD_VECTOR listenerUp = {0.0f, 1.0f, 0.0f};
    std::vector<SilentSound*> sounds;
    std::vector<SilentChannel*> channels;
    // Counts the plays started on this system; each new value becomes the startSequence of the
    // channel that was started.
    uint64_t plays = 0;
    int updates = 0;

    // Each channel leaves g_live before it is deleted, so a handle still held by a caller is no
    // longer found there.
    void DeleteChannels()
    {
        for (SilentChannel* channel : channels)
        {
            g_live.erase(static_cast<FMOD::Channel*>(channel));
            delete channel;
        }
        channels.clear();
    }

    // The first channel in index order that is not playing, else the one whose play began first:
    // with start sequences 7, 5 and 9 the second channel is taken and its sound cut off. Null
    // comes back only when there are no channels at all, which init rules out by asking for at
    // least one.
    SilentChannel* FreeChannel()
    {
        SilentChannel* oldest = nullptr;
        for (SilentChannel* channel : channels)
        {
            if (!channel->Playing()) return channel;
            if (!oldest || channel->startSequence < oldest->startSequence) oldest = channel;
        }
        return oldest;
    }
};

// Turns a public handle into the object behind it, or null. The downcast is done only after g_live
// has confirmed the address and kind; AsSound and AnyChannel work the same way.
SilentSystem* AsSystem(FMOD::System* system)
{
    return IsLive(system, Kind::System) ? static_cast<SilentSystem*>(system) : nullptr;
}

SilentSound* AsSound(FMOD::Sound* sound)
{
    return IsLive(sound, Kind::Sound) ? static_cast<SilentSound*>(sound) : nullptr;
}

// A channel handed out by a system, whether or not it plays.
SilentChannel* AnyChannel(FMOD::Channel* channel)
{
    return IsLive(channel, Kind::Channel) ? static_cast<SilentChannel*>(channel) : nullptr;
}

// One call of the interface: the injected failure first, then the handle check, then the work.
template<typename Silent, typename Handle, typename Work>
FMOD_RESULT Call(const char* call, Silent* (*lookup)(Handle*), Handle* handle, Work work)
{
    if (call)
    {
        if (FMOD_RESULT failure = Injected(call)) return failure;
    }
    Silent* self = lookup(handle);
    if (!self) return FMOD_ERR_INVALID_HANDLE;
    // Nothing may touch self after this, because the work of the release calls deletes it.
    return work(self);
}

// An answer through an out-pointer the caller must give.
template<typename T>
FMOD_RESULT Out(T* out, const T& value)
{
    if (!out) return FMOD_ERR_INVALID_PARAM;
    *out = value;
    return FMOD_OK;
}

// An answer through an out-pointer the caller may leave null.
template<typename T>
void Fill(T* out, const T& value)
{
    if (out) *out = value;
}

// A value from an in-pointer the caller may leave null (the kept value stays).
template<typename T>
void Take(const T* in, T* kept)
{
    if (in) *kept = *in;
}

// Volumes and occlusions are kept within 0..1; NaN reads as 0.
float UnitRange(float value)
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

// A channel that answers calls: handed out, and playing.
SilentChannel* PlayingChannel(FMOD::Channel* channel)
{
    SilentChannel* silent = AnyChannel(channel);
    // Playing may free the channel right here, so the first call after a sound has run out already
    // answers FMOD_ERR_INVALID_HANDLE, whether or not update was called in between.
    return silent && silent->Playing() ? silent : nullptr;
}

// Removes a sound from everything that points to it, then deletes it. The owner's channels must
// still exist at this point, as they are searched for the sound.
void DeleteSound(SilentSound* sound)
{
    // Channels playing the sound stop here; otherwise their next call would read the length of a
    // deleted object.
    for (SilentChannel* channel : sound->owner->channels)
        if (channel->sound == sound) channel->sound = nullptr;
    auto& sounds = sound->owner->sounds;
    sounds.erase(std::remove(sounds.begin(), sounds.end(), sound), sounds.end());
    g_live.erase(static_cast<FMOD::Sound*>(sound));
    delete sound;
}

// Turns a position in any supported unit into milliseconds. At 44100 Hz with 4 bytes a frame,
// 88200 bytes are 22050 frames, which are 500 ms. The channel must have a sound, which holds for
// callers that come through PlayingChannel.
FMOD_RESULT ToMs(SilentChannel* channel, unsigned int position, FMOD_TIMEUNIT unit, double* ms)
{
    const NEWavInfo& info = channel->sound->info;
    switch (unit)
    {
        case FMOD_TIMEUNIT_MS:
            *ms = position;
            return FMOD_OK;
        case FMOD_TIMEUNIT_PCM:
        case FMOD_TIMEUNIT_PCMBYTES:
        {
            // This also guards the division by blockAlign: the WAV reader refuses a file with
            // either value 0, and in a sound of another format both are 0.
            if (info.sampleRate == 0) return FMOD_ERR_INVALID_PARAM; // a format we cannot measure
            double frames =
                unit == FMOD_TIMEUNIT_PCM ? position : static_cast<double>(position) / info.blockAlign;
            *ms = frames * 1000.0 / info.sampleRate;
            return FMOD_OK;
        }
        default:
            return FMOD_ERR_INVALID_PARAM;
    }
}

// The way back from milliseconds. An unmeasured sound has rate 0 and so answers 0 in frames and
// bytes, while its milliseconds still count up.
FMOD_RESULT FromMs(const NEWavInfo& info, double ms, FMOD_TIMEUNIT unit, unsigned int* out)
{
    switch (unit)
    {
        case FMOD_TIMEUNIT_MS:
            *out = ToUnsigned(ms);
            return FMOD_OK;
        case FMOD_TIMEUNIT_PCM:
            *out = ToUnsigned(ms * info.sampleRate / 1000.0);
            return FMOD_OK;
        // Whole frames are taken before multiplying, so that the byte position lies on a frame
        // boundary: 7 ms at 44100 Hz are 308.7 frames, giving 308 * 4 = 1232 bytes and not 1234.
        case FMOD_TIMEUNIT_PCMBYTES:
            *out = ToUnsigned(std::floor(ms * info.sampleRate / 1000.0) * info.blockAlign);
            return FMOD_OK;
        default:
            return FMOD_ERR_INVALID_PARAM;
    }
}

// Reads a whole file through the platform's paths.
FMOD_RESULT ReadFile(const char* name, std::vector<unsigned char>* bytes)
{
    // On some systems, Linux among them, a directory can be opened for reading and fails only at
    // the first read; it is turned away here so that it counts as not found, not as damaged.
    if (NEPlatformIsDirectory(name)) return FMOD_ERR_FILE_NOTFOUND;
    FILE* file = NEPlatformFopen(name, "rb");
    if (!file) return FMOD_ERR_FILE_NOTFOUND;
    unsigned char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    // fread answers 0 at the end of the file and on an error alike. The error flag tells them
    // apart and must be read before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? FMOD_ERR_FILE_BAD : FMOD_OK;
}

} // namespace

const char* FMOD_ErrorString(FMOD_RESULT result)
{
    // Indexed by the result's value, so the order must follow the enum. The assertion below
    // notices a missing or extra text, but not two that changed places.
    static const char* const kTexts[] = {
        "No errors.",
        "The channel was taken over by another sound.",
        "The file could not be read or is damaged.",
        "The file was not found.",
        "The file is not in a sound format this system reads.",
        "The sound system is already initialised.",
        "The handle is not valid (the channel may have stopped).",
        "A parameter is not valid for this call.",
        "The position is beyond the end of the sound.",
        "Not enough memory.",
        "The call needs a 3D sound.",
        "The sound output could not be started.",
        "The sound system is not initialised.",
    };
    static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == FMOD_RESULT_COUNT, "one text per result");
    int index = static_cast<int>(result);
    if (index < 0 || index >= FMOD_RESULT_COUNT) return "Unknown error.";
    return kTexts[index];
}

// Walks the chunks of a RIFF file and measures the sound from the first format chunk and the first
// data chunk, in whichever order they come; other chunks are skipped. info is cleared at the start
// and filled on the way, so after a failure it may be partly filled.
FMOD_RESULT NEReadWavInfo(const unsigned char* data, size_t size, NEWavInfo* info)
{
    if (!data || !info) return FMOD_ERR_INVALID_PARAM;
    std::memset(info, 0, sizeof(*info));
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return FMOD_ERR_FORMAT;
    bool haveFormat = false;
    bool haveData = false;
    // Positions are 64 bits wide, so adding a chunk size close to 4 GB cannot wrap back into the
    // file; it moves pos past the end and the loop stops.
    uint64_t pos = 12;
    while (pos + 8 <= size)
    {
        const unsigned char* chunk = data + pos;
        uint64_t chunkSize = ReadU32(chunk + 4);
        uint64_t body = pos + 8;
        // The part of the chunk that the file really holds, which may be less than the size its
        // header claims.
        uint64_t present = std::min<uint64_t>(chunkSize, size - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat)
        {
            // The fields read below take up 16 bytes, so a shorter chunk, or one cut off by the
            // end of the file, is refused before it is read.
            if (chunkSize < 16 || present < 16) return FMOD_ERR_FORMAT;
            const unsigned char* fmt = data + body;
            info->formatTag = ReadU16(fmt);
            info->channels = ReadU16(fmt + 2);
            info->sampleRate = ReadU32(fmt + 4);
            info->bytesPerSecond = ReadU32(fmt + 8);
            info->blockAlign = ReadU16(fmt + 12);
            info->bitsPerSample = ReadU16(fmt + 14);
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0 && !haveData)
        {
            info->dataBytes = present; // a cut file plays what it holds
            haveData = true;
        }
        // Chunks start at even offsets, with a pad byte after an odd size that the size does not
        // count. A chunk at 36 with 5 bytes has its body at 44, and the next one starts at 44 + 5
        // + 1 = 50.
        pos = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat || !haveData) return FMOD_ERR_FORMAT;
    // Zeros are refused here because the rate and the block size are divisors, both below and in
    // the later position conversions.
    if (info->channels == 0 || info->sampleRate == 0 || info->blockAlign == 0) return FMOD_ERR_FORMAT;

    constexpr unsigned int kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
    uint64_t ms;
    // In these formats one block is one frame: 176400 bytes with 4 a block are 44100 frames, which
    // at 44100 Hz last 1000 ms.
    if (info->formatTag == kPcm || info->formatTag == kFloat || info->formatTag == kExtensible)
    {
        info->frames = info->dataBytes / info->blockAlign;
        ms = info->frames * 1000 / info->sampleRate;
    }
    else
    {
        // Compressed data: the byte rate is all the header says about its duration.
        if (info->bytesPerSecond == 0) return FMOD_ERR_FORMAT;
        // The other way round from the case above, duration first and frames from it: 8000 bytes
        // at 4000 a second last 2000 ms, which at 22050 Hz are 44100 frames.
        ms = info->dataBytes * 1000 / info->bytesPerSecond;
        info->frames = ms * info->sampleRate / 1000;
    }
    info->lengthMs = static_cast<unsigned int>(std::min<uint64_t>(ms, 0xFFFFFFFFu));
    return FMOD_OK;
}

// The caller's pointer is cleared before the injected failure is looked up, so a failed call
// leaves null there. A null argument returns earlier still and uses up no injection.
FMOD_RESULT FMOD_System_Create(FMOD::System** system)
{
    if (!system) return FMOD_ERR_INVALID_PARAM;
    *system = nullptr;
    if (FMOD_RESULT failure = Injected("FMOD_System_Create")) return failure;
    auto* silent = new SilentSystem;
    g_live[static_cast<FMOD::System*>(silent)] = Kind::System;
    *system = silent;
    return FMOD_OK;
}

namespace FMOD
{

// Deletes the whole tree: sounds, then channels, then the system. The sounds go first because
// DeleteSound searches the channels. The loop ends because each DeleteSound shortens the list it
// is looking at.
FMOD_RESULT System::release()
{
    return Call("System::release", AsSystem, this,
                [](SilentSystem* self)
                {
                    while (!self->sounds.empty()) DeleteSound(self->sounds.back());
                    self->DeleteChannels();
                    g_live.erase(static_cast<FMOD::System*>(self));
                    delete self;
                    return FMOD_OK;
                });
}

FMOD_RESULT System::getVersion(unsigned int* version)
{
    return Call("System::getVersion", AsSystem, this, [&](SilentSystem*) { return Out(version, g_version); });
}

// Answers fixed values and needs no init, so a program can ask before it chooses a speaker mode.
// Each out-pointer may be null.
FMOD_RESULT System::getDriverCaps(int driver, FMOD_CAPS* caps, int* minFrequency, int* maxFrequency,
                                  FMOD_SPEAKERMODE* controlPanelSpeakerMode)
{
    return Call("System::getDriverCaps", AsSystem, this,
                [&](SilentSystem*)
                {
                    if (driver != 0) return FMOD_ERR_INVALID_PARAM; // one output driver
                    if (caps) *caps = FMOD_CAPS_NONE;
                    if (minFrequency) *minFrequency = 8000;
                    if (maxFrequency) *maxFrequency = 48000;
                    if (controlPanelSpeakerMode) *controlPanelSpeakerMode = FMOD_SPEAKERMODE_STEREO;
                    return FMOD_OK;
                });
}

// Accepted only while the system is not initialised, that is before init or after close.
FMOD_RESULT System::setSpeakerMode(FMOD_SPEAKERMODE mode)
{
    return Call("System::setSpeakerMode", AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (self->initialised) return FMOD_ERR_INITIALIZED;
                    if (mode < FMOD_SPEAKERMODE_RAW || mode >= FMOD_SPEAKERMODE_MAX)
                        return FMOD_ERR_INVALID_PARAM;
                    self->speakerMode = mode;
                    return FMOD_OK;
                });
}

FMOD_RESULT System::getSpeakerMode(FMOD_SPEAKERMODE* mode)
{
    return Call(nullptr, AsSystem, this, [&](SilentSystem* self) { return Out(mode, self->speakerMode); });
}

// Makes the full set of channels at once; playSound only picks among them. Both checks come before
// any change, so a refused call leaves the system as it was. The last parameter is ignored.
FMOD_RESULT System::init(int maxChannels, FMOD_INITFLAGS flags, void*)
{
    return Call("System::init", AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (self->initialised) return FMOD_ERR_INITIALIZED;
                    if (maxChannels < 1 || maxChannels > kMaxChannels) return FMOD_ERR_INVALID_PARAM;
                    // close leaves the old channels in place, so an init after it replaces them
                    // here, and channel handles from before stop being valid.
                    self->DeleteChannels();
                    for (int i = 0; i < maxChannels; ++i)
                    {
                        auto* channel = new SilentChannel;
                        channel->owner = self;
                        // Equal to the place in the vector, so the id given to playSound or
                        // getChannel and the answer of getIndex agree.
                        channel->index = i;
                        g_live[static_cast<FMOD::Channel*>(channel)] = Kind::Channel;
                        self->channels.push_back(channel);
                    }
                    self->maxChannels = maxChannels;
                    self->flags = flags;
                    self->initialised = true;
                    return FMOD_OK;
                });
}

// Stops every play but deletes nothing: sounds stay loaded and can be played after another init,
// and channel objects still answer getIndex. Until that init, playSound, createSound and update
// answer FMOD_ERR_UNINITIALIZED.
FMOD_RESULT System::close()
{
    return Call("System::close", AsSystem, this,
                [](SilentSystem* self)
                {
                    for (SilentChannel* channel : self->channels) channel->sound = nullptr;
                    self->initialised = false;
                    return FMOD_OK;
                });
}

FMOD_RESULT System::update()
{
    return Call("System::update", AsSystem, this,
                [](SilentSystem* self)
                {
                    if (!self->initialised) return FMOD_ERR_UNINITIALIZED;
                    // Counted only once the call has got past the injection and the checks;
                    // SoundUpdates reports it.
                    ++self->updates;
                    for (SilentChannel* channel : self->channels)
                        channel->Playing(); // frees channels that ran out
                    return FMOD_OK;
                });
}

FMOD_RESULT System::set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale)
{
    return Call("System::set3DSettings", AsSystem, this,
                [&](SilentSystem* self)
                {
                    // Written as negated comparisons so that NaN is refused too. All three are
                    // checked before any is stored, so a bad value leaves the earlier settings
                    // whole.
                    if (!(dopplerScale >= 0.0f) || !(distanceFactor > 0.0f) || !(rolloffScale >= 0.0f))
                        return FMOD_ERR_INVALID_PARAM;
                    self->dopplerScale = dopplerScale;
                    self->distanceFactor = distanceFactor;
                    self->rolloffScale = rolloffScale;
                    return FMOD_OK;
                });
}

FMOD_RESULT System::get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale)
{
    return Call(nullptr, AsSystem, this,
                [&](SilentSystem* self)
                {
                    Fill(dopplerScale, self->dopplerScale);
                    Fill(distanceFactor, self->distanceFactor);
                    Fill(rolloffScale, self->rolloffScale);
                    return FMOD_OK;
                });
}

FMOD_RESULT System::set3DListenerAttributes(int listener, const FMOD_VECTOR* position,
                                            const FMOD_VECTOR* velocity, const FMOD_VECTOR* forward,
                                            const FMOD_VECTOR* up)
{
    return Call("System::set3DListenerAttributes", AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (listener != 0) return FMOD_ERR_INVALID_PARAM; // one listener
                    Take(position, &self->listenerPosition);
                    Take(velocity, &self->listenerVelocity);
                    Take(forward, &self->listenerForward);
                    Take(up, &self->listenerUp);
                    return FMOD_OK;
                });
}

FMOD_RESULT System::get3DListenerAttributes(int listener, FMOD_VECTOR* position, FMOD_VECTOR* velocity,
                                            FMOD_VECTOR* forward, FMOD_VECTOR* up)
{
    return Call(nullptr, AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (listener != 0) return FMOD_ERR_INVALID_PARAM;
                    Fill(position, self->listenerPosition);
                    Fill(velocity, self->listenerVelocity);
                    Fill(forward, self->listenerForward);
                    Fill(up, self->listenerUp);
                    return FMOD_OK;
                });
}

FMOD_RESULT System::createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO*, Sound** sound)
{
    // Cleared outside Call, so that the pointer is null after an injected failure or a bad handle
    // as well.
    if (sound) *sound = nullptr;
    return Call("System::createSound", AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (!name || !sound) return FMOD_ERR_INVALID_PARAM;
                    if (!self->initialised) return FMOD_ERR_UNINITIALIZED;
                    std::vector<unsigned char> bytes;
                    if (FMOD_RESULT read = ReadFile(name, &bytes)) return read;
                    if (bytes.empty()) return FMOD_ERR_FILE_BAD;
                    NEWavInfo info = {};
                    // Only a file that starts as RIFF is measured, and it must then be a complete
                    // enough WAV file: its format error is passed on, not treated as an unknown
                    // format.
                    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0)
                    {
                        if (FMOD_RESULT format = NEReadWavInfo(bytes.data(), bytes.size(), &info))
                            return format;
                    }
                    // Other formats cannot be measured here: they are kept with length 0 and play until
                    // stopped.
                    auto* silent = new SilentSound;
                    silent->owner = self;
                    silent->name = name;
                    silent->mode = mode;
                    silent->info = info;
                    // The key is the address as the public base class, the same pointer that
                    // callers hand back and AsSound looks up.
                    g_live[static_cast<FMOD::Sound*>(silent)] = Kind::Sound;
                    self->sounds.push_back(silent);
                    *sound = silent;
                    return FMOD_OK;
                });
}

// Picks a channel, then starts the sound on it. FMOD_CHANNEL_REUSE takes the channel passed in
// through the out-pointer, or a free one if that is no channel of this system. An id from 0 up
// names a channel outright, even one that is playing.
FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelId, Sound* sound, bool paused, Channel** channel)
{
    // Read before the pointer is cleared on the next line, because for reuse it is an input as
    // well as an output.
    Channel* reuse = channel ? *channel : nullptr;
    if (channel) *channel = nullptr;
    return Call("System::playSound", AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (!self->initialised) return FMOD_ERR_UNINITIALIZED;
                    SilentSound* silentSound = AsSound(sound);
                    if (!silentSound || silentSound->owner != self) return FMOD_ERR_INVALID_HANDLE;

                    SilentChannel* target = nullptr;
                    // The map is asked before owner is read, since the caller's old pointer may
                    // belong to a channel that has been deleted.
                    if (channelId == FMOD_CHANNEL_REUSE && IsLive(reuse, Kind::Channel) &&
                        static_cast<SilentChannel*>(reuse)->owner == self)
                        target = static_cast<SilentChannel*>(reuse);
                    else if (channelId == FMOD_CHANNEL_FREE || channelId == FMOD_CHANNEL_REUSE)
                        target = self->FreeChannel();
                    else if (channelId >= 0 && channelId < self->maxChannels)
                        target = self->channels[static_cast<size_t>(channelId)];
                    else
                        return FMOD_ERR_INVALID_PARAM;
                    // The handle is the channel itself, not the single play, so a pointer kept
                    // from an earlier sound on this channel now controls the new one.
                    target->Start(silentSound, ++self->plays, paused);
                    if (channel) *channel = target;
                    return FMOD_OK;
                });
}

// Gives out the channel whether or not it plays. The bound is the list's own size, so before the
// first init every id is refused.
FMOD_RESULT System::getChannel(int channelId, Channel** channel)
{
    if (channel) *channel = nullptr;
    return Call(nullptr, AsSystem, this,
                [&](SilentSystem* self)
                {
                    if (!channel || channelId < 0 || channelId >= static_cast<int>(self->channels.size()))
                        return FMOD_ERR_INVALID_PARAM;
                    *channel = self->channels[static_cast<size_t>(channelId)];
                    return FMOD_OK;
                });
}

FMOD_RESULT System::getChannelsPlaying(int* channels)
{
    return Call(nullptr, AsSystem, this,
                [&](SilentSystem* self)
                {
                    // Paused channels count as playing; those that have run out are freed while
                    // counting.
                    auto playing = std::count_if(self->channels.begin(), self->channels.end(),
                                                 [](SilentChannel* c) { return c->Playing(); });
                    return Out(channels, static_cast<int>(playing));
                });
}

FMOD_RESULT Sound::release()
{
    return Call("Sound::release", AsSound, this,
                [](SilentSound* self)
                {
                    DeleteSound(self);
                    return FMOD_OK;
                });
}

FMOD_RESULT Sound::getLength(unsigned int* length, FMOD_TIMEUNIT unit)
{
    return Call("Sound::getLength", AsSound, this,
                [&](SilentSound* self)
                {
                    // Frame and byte counts may be larger than the 32-bit answer can hold; they
                    // stop at the highest value and do not wrap to a small one.
                    auto clamp = [](uint64_t v)
                    { return static_cast<unsigned int>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
                    switch (unit)
                    {
                        case FMOD_TIMEUNIT_MS:
                            return Out(length, self->info.lengthMs);
                        case FMOD_TIMEUNIT_PCM:
                            return Out(length, clamp(self->info.frames));
                        case FMOD_TIMEUNIT_PCMBYTES:
                            return Out(length, clamp(self->info.dataBytes));
                        default:
                            return FMOD_ERR_INVALID_PARAM;
                    }
                });
}

FMOD_RESULT Sound::getMode(FMOD_MODE* mode)
{
    return Call(nullptr, AsSound, this, [&](SilentSound* self) { return Out(mode, self->mode); });
}

FMOD_RESULT Sound::getName(char* name, int length)
{
    return Call(nullptr, AsSound, this,
                [&](SilentSound* self)
                {
                    if (!name || length <= 0) return FMOD_ERR_INVALID_PARAM;
                    // One byte is kept for the end mark: with length 6 the name music.wav is cut
                    // to music. The check above makes sure that length - 1 is not negative.
                    size_t copied = std::min(self->name.size(), static_cast<size_t>(length - 1));
                    std::memcpy(name, self->name.data(), copied);
                    name[copied] = '\0';
                    return FMOD_OK;
                });
}

FMOD_RESULT Sound::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    return Call("Sound::set3DMinMaxDistance", AsSound, this,
                [&](SilentSound* self)
                {
                    // Distances belong to sounds created with FMOD_3D. The next check lets equal
                    // distances pass and refuses NaN in either.
                    if (!(self->mode & FMOD_3D)) return FMOD_ERR_NEEDS3D;
                    if (!(minDistance >= 0.0f) || !(maxDistance >= minDistance))
                        return FMOD_ERR_INVALID_PARAM;
                    self->minDistance = minDistance;
                    self->maxDistance = maxDistance;
                    return FMOD_OK;
                });
}

FMOD_RESULT Sound::get3DMinMaxDistance(float* minDistance, float* maxDistance)
{
    return Call(nullptr, AsSound, this,
                [&](SilentSound* self)
                {
                    Fill(minDistance, self->minDistance);
                    Fill(maxDistance, self->maxDistance);
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::stop()
{
    return Call("Channel::stop", PlayingChannel, this,
                [](SilentChannel* self)
                {
                    self->sound = nullptr;
                    return FMOD_OK;
                });
}

// Once a sound has ended the answer is false together with FMOD_ERR_INVALID_HANDLE, not FMOD_OK,
// because PlayingChannel no longer finds the channel valid.
FMOD_RESULT Channel::isPlaying(bool* playing)
{
    if (playing) *playing = false;
    if (!playing) return FMOD_ERR_INVALID_PARAM;
    return Call("Channel::isPlaying", PlayingChannel, this,
                [&](SilentChannel*) { return Out(playing, true); });
}

FMOD_RESULT Channel::setPaused(bool paused)
{
    return Call("Channel::setPaused", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    if (self->paused != paused)
                    {
                        // Has to come before the flag changes, as the position is worked out under
                        // the old state. When a pause ends it also moves resumedAtMs to now;
                        // without that the time spent paused would be added to the position.
                        self->Snapshot();
                        self->paused = paused;
                    }
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::getPaused(bool* paused)
{
    return Call(nullptr, PlayingChannel, this,
                [&](SilentChannel* self) { return Out(paused, self->paused); });
}

FMOD_RESULT Channel::setVolume(float volume)
{
    return Call("Channel::setVolume", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    self->volume = UnitRange(volume);
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::getVolume(float* volume)
{
    return Call(nullptr, PlayingChannel, this,
                [&](SilentChannel* self) { return Out(volume, self->volume); });
}

FMOD_RESULT Channel::setMode(FMOD_MODE mode)
{
    return Call("Channel::setMode", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    // Only the loop can be changed on a channel: other bits are ignored, and a
                    // mode without loop bits leaves the loop as it is.
                    if (mode & kLoopBits)
                    {
                        // Without this, ending the loop of a 1000 ms sound after 1200 ms would
                        // make the position 1200 and stop it at once; with it, the sound goes on
                        // from 200 and plays to its end.
                        self->Snapshot();
                        self->loop = mode & kLoopBits;
                    }
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::getMode(FMOD_MODE* mode)
{
    // The sound's mode with its loop bits replaced by the channel's own, so a change made by
    // setMode shows here and not in Sound::getMode.
    return Call(nullptr, PlayingChannel, this,
                [&](SilentChannel* self)
                { return Out(mode, (self->sound->mode & ~kLoopBits) | self->loop); });
}

FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT unit)
{
    return Call("Channel::setPosition", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    double ms = 0.0;
                    if (FMOD_RESULT converted = ToMs(self, position, unit, &ms)) return converted;
                    unsigned int length = self->sound->info.lengthMs;
                    // The exact end is allowed: a sound without a loop then counts as finished at
                    // the next call, while a looping one is back at 0. With an unknown length no
                    // position can be judged too far.
                    if (length > 0 && ms > length) return FMOD_ERR_INVALID_POSITION;
                    // Both fields are set together, so the time since the last start or resume is
                    // not added to the new position.
                    self->basePositionMs = ms;
                    self->resumedAtMs = NowMs();
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::getPosition(unsigned int* position, FMOD_TIMEUNIT unit)
{
    if (position) *position = 0;
    return Call("Channel::getPosition", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    if (!position) return FMOD_ERR_INVALID_PARAM;
                    return FromMs(self->sound->info, self->PositionMs(), unit, position);
                });
}

FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    return Call("Channel::set3DAttributes", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    // Placing needs a sound created with FMOD_3D. A null pointer keeps the value
                    // the channel has, so position and velocity can be set separately.
                    if (!(self->sound->mode & FMOD_3D)) return FMOD_ERR_NEEDS3D;
                    Take(position, &self->position);
                    Take(velocity, &self->velocity);
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::get3DAttributes(FMOD_VECTOR* position, FMOD_VECTOR* velocity)
{
    return Call(nullptr, PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    Fill(position, self->position);
                    Fill(velocity, self->velocity);
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::set3DOcclusion(float directOcclusion, float reverbOcclusion)
{
    return Call("Channel::set3DOcclusion", PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    self->directOcclusion = UnitRange(directOcclusion);
                    self->reverbOcclusion = UnitRange(reverbOcclusion);
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::get3DOcclusion(float* directOcclusion, float* reverbOcclusion)
{
    return Call(nullptr, PlayingChannel, this,
                [&](SilentChannel* self)
                {
                    Fill(directOcclusion, self->directOcclusion);
                    Fill(reverbOcclusion, self->reverbOcclusion);
                    return FMOD_OK;
                });
}

FMOD_RESULT Channel::getIndex(int* index)
{
    // The index belongs to the channel object, so it is answered after the sound has ended too.
    return Call("Channel::getIndex", AnyChannel, this,
                [&](SilentChannel* self) { return Out(index, self->index); });
}

FMOD_RESULT Channel::getCurrentSound(Sound** sound)
{
    if (sound) *sound = nullptr;
    // The cast makes both arguments of Out agree on one type; with a SilentSound pointer the
    // template's type could not be deduced.
    return Call(nullptr, PlayingChannel, this,
                [&](SilentChannel* self) { return Out(sound, static_cast<Sound*>(self->sound)); });
}

} // namespace FMOD

namespace NEPlatformTest
{

// The call is the name that the method passes to Call, such as System::init, and it applies to
// whichever object makes that call next. Each name holds one injection, so a second one replaces
// the first along with its remaining skips.
void InjectSoundFailure(const std::string& call, FMOD_RESULT result, int skip)
{
    g_injections[call] = Injection{result, skip};
}

void ClearSoundFailures()
{
    g_injections.clear();
}

void SetSoundVersion(unsigned int version)
{
    g_version = version ? version : kSilentVersion;
}

unsigned int SilentSoundVersion()
{
    return kSilentVersion;
}

// Counts systems created and not yet released, across the whole program; a test can use it to see
// that everything was given back. LiveSounds does the same for sounds.
int LiveSoundSystems()
{
    return static_cast<int>(
        std::count_if(g_live.begin(), g_live.end(), [](const auto& e) { return e.second == Kind::System; }));
}

int LiveSounds()
{
    return static_cast<int>(
        std::count_if(g_live.begin(), g_live.end(), [](const auto& e) { return e.second == Kind::Sound; }));
}

// The channel count of the last init, or 0 for a dead handle and for a system that is closed or
// was never initialised.
int SoundInitChannels(FMOD::System* system)
{
    SilentSystem* silent = AsSystem(system);
    return silent && silent->initialised ? silent->maxChannels : 0;
}

// Unlike the channel count, the flags are still answered after close, until another init replaces
// them.
FMOD_INITFLAGS SoundInitFlags(FMOD::System* system)
{
    SilentSystem* silent = AsSystem(system);
    return silent ? silent->flags : 0;
}

int SoundUpdates(FMOD::System* system)
{
    SilentSystem* silent = AsSystem(system);
    return silent ? silent->updates : 0;
}

} // namespace NEPlatformTest
