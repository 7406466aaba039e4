// Controls of the headless stand-in for tests: a driven clock, queued message-box answers with a
// record of every box shown, the focus of other programs, a reset of the window system, the keys
// of the keyboard and the open folder searches. The gamepad's controls are in platform/NEDInput.h,
// the sound system's in platform/NESound.h.
#pragma once

#include "platform/NEWin32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace NEPlatformTest
{

// Clock. While driven, QueryPerformanceCounter answers the driven value and GetTickCount the
// driven value in milliseconds; otherwise both follow the monotonic clock.
void DriveClock(bool driven);
void SetCounter(int64_t ticks);
void AdvanceCounter(int64_t ticks);
int64_t CounterFrequency();
// A fixed frame rate (frames a second): the clock is driven and every present of a device moves it on
// by one frame, so that a program's frames last exactly that long whatever the machine's speed; 0 or
// less ends it (the clock follows the monotonic clock again). A program started with the environment
// variable NE_FRAME_RATE set to a number above 0 runs at that rate from its start.
void SetFrameRate(double framesPerSecond);
// What a device's present does: the next frame of a fixed frame rate, nothing without one.
void FramePresented();

// Message boxes. Queued answers are taken first (also from the environment variable
// NE_MESSAGEBOX_ANSWERS, a comma list such as "retry,cancel"); then OK for an OK box, CANCEL for
// boxes that have it, NO for yes/no boxes, ABORT for abort/retry/ignore boxes.
struct MessageBoxRecord
{
    std::string caption;
    std::string text;
    UINT type;
    int answer;
};
void QueueMessageBoxAnswer(int answer);
void ClearMessageBoxAnswers();
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

// Windowing.
void RequestClose();            // what SIGINT and SIGTERM do: the main window gets WM_CLOSE
void SetOtherProgramFocused(bool focused); // another program owns the foreground and activation
int CursorShowCount();
void ResetWindowing();          // destroys every window, empties the queue, forgets classes and the quit

// Keyboard. Pressing a left or right shift, control or alt key also holds the generic one; every
// press of a key flips its toggle bit (caps lock, num lock).
void SetKeyDown(int virtualKey, bool down);
void ReleaseAllKeys(); // every key up, every toggle off

// Folder searches opened by FindFirstFileA and not yet closed by FindClose.
int OpenFindHandles();

} // namespace NEPlatformTest
