/*
 * Setters that check their argument before storing it: a value that fails is reported as a warning
 * and replaced with 0 or RESPONSE_INVALID, so a call always stores something valid.
 */
#include "physics/dynamics/common/hkpMaterial.h"

#include "physics/base/error/hkMessageHook.h"

namespace
{
const char* const kSourceFile = ".\\Material\\hkpMaterial.cpp";
}

void hkpMaterial::setRestitution(hkReal r)
{
    // The test behind this is r >= 0, which is false for NaN.
    if (!isValidRestitution(r))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, BAD_RESTITUTION_ID, kSourceFile, __LINE__,
                             "Restitution %g is negative or not a number; 0 is used.", double(r));
        r = 0.0f;
    }
    m_restitution = r;
}

void hkpMaterial::setResponseType(int type)
{
    if (!isValidResponseType(type))
    {
        hkMessageHook::sendf(hkMessageHook::MESSAGE_WARNING, BAD_RESPONSE_TYPE_ID, kSourceFile, __LINE__,
                             "Response type %d is outside 0 to 7; RESPONSE_INVALID is used.", type);
        type = RESPONSE_INVALID;
    }
    m_responseType = hkInt8(type);
}
