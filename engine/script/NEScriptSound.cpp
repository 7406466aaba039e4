/*
 * Lua calls become sound bank calls here: arguments are read through NEScriptArgs, the bank is
 * fetched anew on each call, and NEScriptPush puts the results on the stack and gives the count
 * returned to Lua. Loads and plays answer with two numbers, while setters and the stop push
 * nothing and return 0. No channel or serial is kept here, and only NESoundIsValid looks at the
 * serial, so the other channel functions act on whatever sound holds the channel now.
 */
#include "engine/script/NEScriptSound.h"

#include "engine/NEFMODBank.h"
#include "engine/script/NEScriptArgs.h"

#include <cmath>
#include <string>

namespace
{

// 2^32 - 1, which a double holds exactly, so the range test in NESoundIsValid has no rounding at
// its upper end.
constexpr double kHighestSerial = 4294967295.0;

// The sound's id and its length in milliseconds: 0 and 0 without a sound system, the bank's
// kNoSound and 0 when the load failed.
int PushSound(lua_State* state, NEFMODBank* bank, int id)
{
    return NEScriptPush(state, id, bank->GetSoundLength(id));
}

// The channel and the serial its slot holds now: without a sound system channel 0 and whatever
// slot 0 holds; the bank's kNoChannel and 0 when the play failed.
int PushChannel(lua_State* state, const NEFMODBank* bank, int channel)
{
    // The serial is read after the play has returned, so it belongs to this play and not to the
    // sound that held the slot before.
    return NEScriptPush(state, channel, bank->GetChannelSerial(channel));
}

} // namespace

int NESoundAddSound2D(lua_State* state)
{
    const NEScriptArgs args(state);
    NEFMODBank* bank = NEFMODBank::Instance();
    // Two values even without a bank, so a script that assigns both gets numbers and not nil.
    if (!bank) return NEScriptPush(state, 0, 0);
    return PushSound(state, bank, bank->LoadSound2D(args.String(1), args.Bool(2)));
}

int NESoundAddSound3D(lua_State* state)
{
    const NEScriptArgs args(state);
    NEFMODBank* bank = NEFMODBank::Instance();
    if (!bank) return NEScriptPush(state, 0, 0);
    return PushSound(state, bank,
                     bank->LoadSound3D(args.String(1), args.Bool(2), args.Float(3), args.Float(4)));
}

int NESoundPlaySound2D(lua_State* state)
{
    const NEScriptArgs args(state);
    NEFMODBank* bank = NEFMODBank::Instance();
    if (!bank) return NEScriptPush(state, 0, 0);
    return PushChannel(state, bank, bank->PlaySound2D(args.Int(1), args.Float(2)));
}

int NESoundPlaySound3D(lua_State* state)
{
    const NEScriptArgs args(state);
    NEFMODBank* bank = NEFMODBank::Instance();
    if (!bank) return NEScriptPush(state, 0, 0);
    const FMOD_VECTOR position = {args.Float(2), args.Float(3), args.Float(4)};
    return PushChannel(state, bank, bank->PlaySound3D(args.Int(1), position, args.Float(5)));
}

int NESoundIsPlaying(lua_State* state)
{
    const NEFMODBank* bank = NEFMODBank::Instance();
    // Without a bank the && stops before the argument is read, and the script gets false.
    return NEScriptPush(state, bank && bank->IsPlaying(NEScriptArgs(state).Int(1)));
}

// Serials are unsigned 32-bit counts; a number that is not one matches no slot.
int NESoundIsValid(lua_State* state)
{
    const NEScriptArgs args(state);
    const NEFMODBank* bank = NEFMODBank::Instance();
    const double serial = args.Number(2);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // test must come before the cast below, because converting a double outside the unsigned range
    // is undefined. Fractions are refused since the cast would cut them: 7.5 would otherwise match
    // serial 7.
    if (!bank || !(serial >= 0.0 && serial <= kHighestSerial) || std::trunc(serial) != serial)
        return NEScriptPush(state, false);
    return NEScriptPush(state, bank->IsChannelValid(args.Int(1), static_cast<unsigned int>(serial)));
}

int NESoundSetVolume(lua_State* state)
{
    const NEScriptArgs args(state);
    if (NEFMODBank* bank = NEFMODBank::Instance()) bank->SetChannelVolume(args.Int(1), args.Float(2));
    return 0;
}

int NESoundSetOcclusion(lua_State* state)
{
    const NEScriptArgs args(state);
    if (NEFMODBank* bank = NEFMODBank::Instance())
        bank->SetChannelOcclusion(args.Int(1), args.Float(2), args.Float(3));
    return 0;
}

int NESoundGetPosition(lua_State* state)
{
    NEFMODBank* bank = NEFMODBank::Instance();
    return NEScriptPush(state, bank ? bank->GetChannelPosition(NEScriptArgs(state).Int(1)) : 0u);
}

int NESoundSetPosition(lua_State* state)
{
    const NEScriptArgs args(state);
    if (NEFMODBank* bank = NEFMODBank::Instance()) bank->SetChannelPosition(args.Int(1), args.Int(2));
    return 0;
}

int NESoundStop(lua_State* state)
{
    if (NEFMODBank* bank = NEFMODBank::Instance()) bank->StopChannel(NEScriptArgs(state).Int(1));
    return 0;
}
