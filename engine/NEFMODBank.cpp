/*
 * Loads sounds, plays them on a fixed set of channels and lets callers steer a channel by its
 * index. LoadSound yields an id into m_sounds, PlaySound turns that id into a channel index and
 * stamps the slot with a new serial, and the channel calls find the slot again through
 * SlotChannel. The serial lets a caller tell its own sound from a later one on the same channel.
 * Start sets m_system, and a failed Start or a Stop leaves it null; loads, plays and Update do
 * nothing without it.
 */
#include "engine/NEFMODBank.h"

#include "engine/NEDebugOutput.h"

namespace
{

constexpr int kDriver = 0;
constexpr float kDopplerScale = 1.0f;
constexpr float kDistanceFactor = 100.0f; // engine units are centimetres to the sound system
constexpr float kRolloffScale = 1.0f;
constexpr FMOD_MODE kMode2D = FMOD_HARDWARE;
constexpr FMOD_MODE kMode3D = FMOD_3D | FMOD_SOFTWARE;
// Given for the listener and for 3D sounds alike, so movement causes no Doppler shift whatever
// kDopplerScale is.
constexpr FMOD_VECTOR kZeroVelocity = {0.0f, 0.0f, 0.0f};
constexpr FMOD_VECTOR kListenerUp = {0.0f, 1.0f, 0.0f};

// Channel calls on a channel whose sound has ended, or that another sound has taken, change
// nothing audible: they are not worth ending the game for.
bool CheckChannelResult(FMOD_RESULT result)
{
    // These two codes skip the fatal report but still return false, which is how
    // GetChannelPosition knows to give 0.
    if (result == FMOD_ERR_INVALID_HANDLE || result == FMOD_ERR_CHANNEL_STOLEN) return false;
    return NEFMODBank::CheckResult(result);
}

} // namespace

NEFMODBank::~NEFMODBank()
{
    // Stop normally ran before; a bank destroyed without it still gives its sounds back.
    if (m_system) AbandonSystem();
}

bool NEFMODBank::CheckResult(FMOD_RESULT result)
{
    if (result == FMOD_OK) return true;
    // The report returns to its caller, so whoever gets false has to end the operation itself.
    EngineFatalError(kQuitSound, true, "[FMOD] Error: %i, %s", static_cast<int>(result),
                     FMOD_ErrorString(result));
    return false;
}

// Releases everything of a sound system that failed or is being dropped, without testing results.
void NEFMODBank::AbandonSystem()
{
    // Needs a non-null m_system. The sounds were made by that system, so they are released before
    // it is closed.
    for (SoundRecord& record : m_sounds)
        if (record.sound) record.sound->release();
    m_sounds.Free();
    m_system->close();
    m_system->release();
    m_system = nullptr;
    for (ChannelSlot& slot : m_slots) slot = ChannelSlot();
}

void NEFMODBank::Start()
{
    if (m_system) return; // started already
    if (!CheckResult(FMOD_System_Create(&m_system)))
    {
        // There is no system to close yet, so AbandonSystem, which calls through m_system, cannot
        // be used here.
        m_system = nullptr;
        return;
    }
    unsigned int version = 0;
    if (!CheckResult(m_system->getVersion(&version)))
    {
        AbandonSystem();
        return;
    }
    // Versions compare as plain integers: 0x40805 is refused, while 0x40806 and 0x40900 pass.
    if (version < kRequiredVersion)
    {
        EngineFatalError(kQuitSound, true, "[FMOD] Error: Version in DLL does not match Engine.");
        AbandonSystem();
        return;
    }
    // The driver's own speaker mode is read and applied before init, because FMOD accepts it only
    // then. The chain stops at the first failure, so one error gives one message box.
    FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
    if (!CheckResult(m_system->getDriverCaps(kDriver, nullptr, nullptr, nullptr, &speakerMode)) ||
        !CheckResult(m_system->setSpeakerMode(speakerMode)) ||
        !CheckResult(m_system->init(kChannelCount, FMOD_INIT_SOFTWARE_OCCLUSION, nullptr)) ||
        !CheckResult(m_system->set3DSettings(kDopplerScale, kDistanceFactor, kRolloffScale)))
    {
        AbandonSystem();
        return;
    }
    for (ChannelSlot& slot : m_slots) slot = ChannelSlot();
    // Cleared slots hold serial 0, so counting from 1 sets the first sound started apart from an
    // unused slot.
    m_serial = 1;
    NEDebugOutput::Write("NEFMODBank::Start()");
}

void NEFMODBank::Stop()
{
    if (m_system)
    {
        for (SoundRecord& record : m_sounds)
        {
            if (record.sound) record.sound->release();
            record.sound = nullptr;
        }
        m_sounds.Free();
        // Unlike in AbandonSystem, the results are tested here, so a failed shutdown is reported;
        // the remaining steps run all the same.
        CheckResult(m_system->close());
        CheckResult(m_system->release());
        // Cleared, unlike the sound system's own handle, so nothing can reach it after the stop.
        m_system = nullptr;
        for (ChannelSlot& slot : m_slots) slot = ChannelSlot();
    }
    NEDebugOutput::Write("NEFMODBank::Stop()");
}

int NEFMODBank::LoadSound2D(const std::string& fileName, bool loop)
{
    return LoadSound(fileName, loop, false, 0.0f, 0.0f);
}

int NEFMODBank::LoadSound3D(const std::string& fileName, bool loop, float minDistance, float maxDistance)
{
    return LoadSound(fileName, loop, true, minDistance, maxDistance);
}

// Records are only ever appended until the whole list is freed, so an id stays good until then.
// The name alone decides a match: a file first loaded as 2D comes back as that 2D sound even when
// asked for in 3D, and names differing in case load twice.
int NEFMODBank::LoadSound(const std::string& fileName, bool loop, bool is3D, float minDistance,
                          float maxDistance)
{
    if (!m_system) return 0;
    for (int i = 0; i < m_sounds.Count(); ++i)
        if (m_sounds[i].fileName == fileName) return i;

    FMOD::Sound* sound = nullptr;
    if (!CheckResult(m_system->createSound(fileName.c_str(), is3D ? kMode3D : kMode2D, nullptr, &sound)))
        return kNoSound;
    if (is3D && !CheckResult(sound->set3DMinMaxDistance(minDistance, maxDistance)))
    {
        // The sound is not in m_sounds yet, so the bank's later clean-up would not reach it.
        sound->release();
        return kNoSound;
    }
    SoundRecord record;
    record.sound = sound;
    record.fileName = fileName;
    // Only remembered here; PlaySound applies it to the channel at each play.
    record.loop = loop;
    sound->getLength(&record.lengthMs, FMOD_TIMEUNIT_MS);
    int id = m_sounds.Append(std::move(record));
    NEDebugOutput::Write(is3D ? "[FMOD] Loaded 3D sound [ %s ] at ID %i."
                              : "[FMOD] Loaded 2D sound [ %s ] at ID %i.",
                         fileName.c_str(), id);
    return id;
}

int NEFMODBank::PlaySound2D(int soundId, float volume)
{
    return PlaySound(soundId, nullptr, volume);
}

int NEFMODBank::PlaySound3D(int soundId, const FMOD_VECTOR& position, float volume)
{
    return PlaySound(soundId, &position, volume);
}

// A null position means a 2D play, which leaves the channel's 3D attributes alone.
int NEFMODBank::PlaySound(int soundId, const FMOD_VECTOR* position, float volume)
{
    if (!m_system) return 0;
    if (!m_sounds.Valid(soundId)) return kNoChannel;
    const SoundRecord& record = m_sounds[soundId];

    FMOD::Channel* channel = nullptr;
    // Started paused, so that position, loop mode and volume are in place before anything is
    // heard. Unpausing comes last in the chain below, and a failed step keeps it from being
    // reached.
    if (!CheckResult(m_system->playSound(FMOD_CHANNEL_FREE, record.sound, true, &channel))) return kNoChannel;
    bool started = (!position || CheckResult(channel->set3DAttributes(position, &kZeroVelocity))) &&
                   (!record.loop || CheckResult(channel->setMode(FMOD_LOOP_NORMAL))) &&
                   CheckResult(channel->setVolume(volume)) && CheckResult(channel->setPaused(false));
    int index = -1;
    channel->getIndex(&index);
    // The index must fit m_slots before it is used to write there.
    if (!started || index < 0 || index >= kChannelCount)
    {
        channel->stop(); // a channel left paused would hold its place for nothing
        return kNoChannel;
    }
    m_slots[index].channel = channel;
    // With the counter at 7 the slot gets 7 and the counter moves to 8. A caller still holding
    // this channel with serial 5 then fails IsChannelValid.
    m_slots[index].serial = m_serial++;
    return index;
}

FMOD::Channel* NEFMODBank::SlotChannel(int channel) const
{
    if (channel < 0 || channel >= kChannelCount) return nullptr;
    return m_slots[channel].channel;
}

// True means that no later sound has started in the slot through this bank, not that the sound is
// still playing; IsPlaying answers that.
bool NEFMODBank::IsChannelValid(int channel, unsigned int serial) const
{
    return channel >= 0 && channel < kChannelCount && m_slots[channel].serial == serial;
}

unsigned int NEFMODBank::GetChannelSerial(int channel) const
{
    return channel >= 0 && channel < kChannelCount ? m_slots[channel].serial : 0;
}

bool NEFMODBank::IsPlaying(int channel) const
{
    FMOD::Channel* slotChannel = SlotChannel(channel);
    if (!m_system || !slotChannel) return false;
    bool playing = false;
    // The result is not tested, since asking about a sound that has ended is ordinary here.
    slotChannel->isPlaying(&playing);
    return playing;
}

void NEFMODBank::StopChannel(int channel)
{
    FMOD::Channel* slotChannel = SlotChannel(channel);
    if (m_system && slotChannel) slotChannel->stop();
}

void NEFMODBank::SetChannelVolume(int channel, float volume)
{
    FMOD::Channel* slotChannel = SlotChannel(channel);
    if (m_system && slotChannel) CheckChannelResult(slotChannel->setVolume(volume));
}

void NEFMODBank::SetChannelOcclusion(int channel, float direct, float reverb)
{
    FMOD::Channel* slotChannel = SlotChannel(channel);
    if (m_system && slotChannel) CheckChannelResult(slotChannel->set3DOcclusion(direct, reverb));
}

void NEFMODBank::SetChannelPosition(int channel, int milliseconds)
{
    FMOD::Channel* slotChannel = SlotChannel(channel);
    // A negative time is refused because the cast to unsigned would turn -1 into 4,294,967,295
    // milliseconds.
    if (!m_system || !slotChannel || milliseconds < 0) return;
    CheckChannelResult(slotChannel->setPosition(static_cast<unsigned int>(milliseconds), FMOD_TIMEUNIT_MS));
}

unsigned int NEFMODBank::GetChannelPosition(int channel)
{
    FMOD::Channel* slotChannel = SlotChannel(channel);
    if (!m_system || !slotChannel) return 0;
    unsigned int position = 0;
    if (!CheckChannelResult(slotChannel->getPosition(&position, FMOD_TIMEUNIT_MS))) return 0;
    return position;
}

const NEFMODBank::SoundRecord* NEFMODBank::GetSound(int soundId) const
{
    // Points into m_sounds and is not a copy, so it must not be kept past Stop, which frees the
    // records.
    return m_sounds.Valid(soundId) ? &m_sounds[soundId] : nullptr;
}

unsigned int NEFMODBank::GetSoundLength(int soundId) const
{
    const SoundRecord* record = GetSound(soundId);
    return record ? record->lengthMs : 0;
}

void NEFMODBank::Update(const FMOD_VECTOR* listenerPosition, const FMOD_VECTOR* listenerForward)
{
    if (!m_system) return;
    // The listener is set before update, so that this frame's update already works with the new
    // position.
    if (listenerPosition && listenerForward)
        m_system->set3DListenerAttributes(0, listenerPosition, &kZeroVelocity, listenerForward, &kListenerUp);
    m_system->update();
}
