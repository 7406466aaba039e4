// The engine's sound: the sound system, sounds loaded once per file name (a sound id is the
// index of its record), and 32 channel slots that scripts address by channel index and the serial
// stored in the slot when the sound started there. Every tested sound-system failure is fatal:
// the "[FMOD] Error: %i, %s" box, the log line and the quit with code 6; the operation then ends.
#pragma once

#include "engine/NEArray.h"
#include "engine/NESingleton.h"
#include "platform/NESound.h"

#include <string>

class NEFMODBank : public NESingleton<NEFMODBank>
{
public:
    static constexpr int kChannelCount = 32;
    static constexpr unsigned int kRequiredVersion = 0x40806;
    static constexpr int kNoSound = -1;   // the id of a load that failed
    static constexpr int kNoChannel = -1; // the channel of a play that failed

    struct SoundRecord
    {
        FMOD::Sound* sound = nullptr;
        std::string fileName; // as the script gave it
        bool loop = false;
        unsigned int lengthMs = 0;
    };

    struct ChannelSlot
    {
        FMOD::Channel* channel = nullptr; // null until a sound first plays on the channel
        unsigned int serial = 0;          // the serial counter when a sound last started here
    };

    // Starts the sound system; a failure leaves the bank without one (loads and plays give 0).
    void Start();
    // Releases the sounds and the sound system; logs in every case.
    void Stop();

    // The id of the sound of that exact file name, loaded now if it is new (the loop flag and
    // distances of the first load stay). 0 without a sound system; kNoSound when the load failed.
    int LoadSound2D(const std::string& fileName, bool loop);
    int LoadSound3D(const std::string& fileName, bool loop, float minDistance, float maxDistance);

    // Starts the sound on a free channel and returns the channel's index; its slot's serial is
    // then GetChannelSerial. 0 without a sound system; kNoChannel for an unknown id or a failed play.
    int PlaySound2D(int soundId, float volume);
    int PlaySound3D(int soundId, const FMOD_VECTOR& position, float volume);

    // Channel operations. Channels outside 0..31, and channels never played on, are nothing:
    // reads give false or 0 and setters do nothing. A channel whose sound has ended is also
    // nothing, not a failure.
    bool IsChannelValid(int channel, unsigned int serial) const;
    unsigned int GetChannelSerial(int channel) const;
    bool IsPlaying(int channel) const;
    void StopChannel(int channel);
    void SetChannelVolume(int channel, float volume);
    void SetChannelOcclusion(int channel, float direct, float reverb);
    void SetChannelPosition(int channel, int milliseconds);
    unsigned int GetChannelPosition(int channel);

    // The length in milliseconds of a loaded sound; 0 for an unknown id.
    unsigned int GetSoundLength(int soundId) const;
    int SoundCount() const { return m_sounds.Count(); }
    const SoundRecord* GetSound(int soundId) const;

    // The frame's sound step: the listener (when there is a camera to hear from; null vectors
    // skip it) and the sound system's update. Results are not examined.
    void Update(const FMOD_VECTOR* listenerPosition, const FMOD_VECTOR* listenerForward);

    // The error path of every tested call: true for FMOD_OK; otherwise the fatal report and false.
    static bool CheckResult(FMOD_RESULT result);

    FMOD::System* System() const { return m_system; }

private:
    friend class NESingleton<NEFMODBank>;
    NEFMODBank() = default; // no sound system until Start
    ~NEFMODBank();
    NEFMODBank(const NEFMODBank&) = delete;
    NEFMODBank& operator=(const NEFMODBank&) = delete;

    int LoadSound(const std::string& fileName, bool loop, bool is3D, float minDistance, float maxDistance);
    int PlaySound(int soundId, const FMOD_VECTOR* position, float volume);
    FMOD::Channel* SlotChannel(int channel) const;
    void AbandonSystem();

    FMOD::System* m_system = nullptr;
    NEArray<SoundRecord> m_sounds{1};
    ChannelSlot m_slots[kChannelCount];
    unsigned int m_serial = 0;
};
