// Pieces the video encoders' command lines share: the console's lines, the
// thread count shared among parallel jobs, the display aspect of a context
// and the deinterlacing choice of an encoder that filters the picture
// itself. (Numbers are written with IntText and NumberText of
// platform/text.h.)
//
// Plain functions without state of their own; they read the preferences
// (through the tree's lock) and the records they are given. Any thread.
#pragma once

#include <cstdint>
#include <string>

class CTranscodeContext;
struct VideoStreamInfo;

// A number read from a console as a whole number: NaN is 0, values past
// the range stop at its ends.
int32_t ClampToInt32(double v);
// The same for a real figure: NaN is 0, values past a float's range stop at
// its largest.
float ClampToFloat(double v);

// A console read in chunks of whatever size: each chunk joined to the
// unfinished line the chunk before it ended with, so that a status line
// cut by a chunk's end is read whole with the next one. Used by one
// thread at a time (the monitor thread's console parser).
class CConsoleLines {
 public:
  // The text to parse: the kept line's start and the chunk. Keeps what
  // follows the chunk's last line end (at most kMaxLine bytes).
  std::string Join(const char* text, int length);
  static constexpr size_t kMaxLine = 1024;

 private:
  std::string tail_;
};

// The threads of an encoder shared among the session's parallel jobs: t /
// workers + 1 while more than one session worker runs and
// overall.task.adjustThreads is on, else t.
int ShareThreadsAmongWorkers(int t);

// The display aspect of the context's output size and pixel aspect as a
// fraction (denominator at most 9999); false without a context or when the
// output has no size.
bool ContextDisplayAspect(const CTranscodeContext* ctx, int* num, int* den);

// The encoder deinterlaces while it filters the picture itself: not while
// overall.video.interlace is on; videofilter.deint.mode 1 always, 2 unless
// the stream is marked progressive (scan mode 'p'; a missing stream is not).
bool DeinterlaceInEncoder(const VideoStreamInfo* stream);

