// Small helpers of the per-task job shared by the back ends: priorities
// from the preferences, frame sizes, completing a WAV header and clearing
// a task's tags. They keep no state; the task they are given is changed
// by its owner's thread only.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct TaskItem;
class CSource;

// The child priority class chosen by overall.generic.priority: 1 idle,
// 2 and 3 below normal, 4 normal, 5 above normal, anything else below
// normal.
uint32_t GetPriorityClassFromPrefs();

// Thread priorities in the order of overall.generic.priority 1 to 4.
enum ThreadPriority : int {
  kThreadLowest = -2,
  kThreadBelowNormal = -1,
  kThreadNormal = 0,
  kThreadAboveNormal = 1,
};
// The thread priority overall.generic.priority asks for: 1 to 4 give
// lowest, below normal, normal and above normal; any other value (also
// negative) below normal. *change is false for 0 (the thread is left as
// it is).
int GetThreadPriorityFromPrefs(bool* change);
// Applies that priority to a thread (its kernel id; 0 = the calling
// thread) as a nice value relative to the process's own: lowest +10, below
// normal +5, normal +0, above normal -5. Raising needs a privilege the
// program may not have; a refused change leaves the thread as it was.
// Returns the priority applied, or kThreadNormal when nothing was changed.
int SetThreadPriorityFromPrefs(pid_t thread);

// Bytes of one frame: width x height x 2 for yuy2 (kind 2), x 3 for 24-bit
// BGR (kind 3), x 3 / 2 for every other kind; 0 when it does not fit.
int GetFrameSize(int width, int height, int colorKind);

// Completes a canonical 44-byte WAV header whose data size (byte 40) is
// set: with a format, its bits (16 when 0), rate (44100 when 0) and
// channels (2 when 0) are written first; then block align, byte rate and
// the RIFF size (data size + 36, kept at its largest value when that does
// not fit 32 bits) follow from the header's own fields.
void UpdateWavHeader(uint8_t* header, const CSource* format);

// Frees the title, artist, album, comment and genre texts, sets the year to
// 0 and clears the tags flag; the track number stays.
void ClearTaskTags(TaskItem* task);
