// How every listener list is fired: from the last entry to the first, nulls skipped, each call between a
// begin and an end timer record, the list compacted afterwards. A listener removed during the walk leaves
// a null; one added during the walk lands behind the starting position and is not called.
#pragma once

#include "physics/base/container/hkArray.h"
#include "physics/base/container/hkSmallArray.h"
#include "physics/base/monitor/hkMonitorStream.h"

// Removes the null entries, keeping the order of the others; a list without nulls is only read. Not for a
// list other threads may be firing at the same time (the world defers its lists' compaction to the end of
// a multithreaded step).
template<typename ARRAY>
void hkpCompactListenerList(ARRAY& list)
{
    int kept = 0;
    for (int i = 0; i < list.getSize(); ++i)
    {
        if (!list[i]) continue;
        if (kept != i) list[kept] = list[i];
        ++kept;
    }
    while (list.getSize() > kept) list.removeAt(list.getSize() - 1);
}

template<typename ARRAY, typename CALL>
void hkpWalkListenerList(ARRAY& list, const char* timerName, CALL call)
{
    for (int i = list.getSize() - 1; i >= 0; --i)
    {
        auto* listener = list[i];
        if (!listener) continue;
        hkMonitorStream::timerBegin(timerName);
        call(listener);
        hkMonitorStream::timerEnd("Et");
    }
}

template<typename ARRAY, typename CALL>
void hkpFireListenerList(ARRAY& list, const char* timerName, CALL call)
{
    hkpWalkListenerList(list, timerName, call);
    hkpCompactListenerList(list);
}
