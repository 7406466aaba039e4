/*
 * Holds the out-of-line helpers that refresh a separating plane at the step start and write
 * monitor counters.
 */
#include "physics/dispatch/hkpAgent3Util.h"

#include "physics/base/monitor/hkMonitorStream.h"

#include <new>

void hkpAgent3Util::calcSeparatingPlaneAtStepStart(const hkpAgent3Funcs& funcs, const hkpAgent3Input& in,
                                                   hkpAgent3Header* header, void* data, hkVector4& planeOut)
{
    // Owns the moved bodies the input points to, so it must outlive the call.
    const hkpAgent3StepStartInput atStart(in);
    // The slot is not tested: the family must have one.
    funcs.m_sepNormalFunc(atStart.getInput(), header, data, planeOut);
}

void hkpAgent3Util::addMonitorValue(const char* name, hkUint32 value)
{
    hkMonitorStream::addValue(name, value);
}
