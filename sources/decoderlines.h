// The command lines of the video decoder programs (MPlayer, MEncoder,
// FFmpeg, VLC, the JM decoder, the Windows Media decoder), defined here for
// the classes of sources/videosources.h.
//
// Conventions of every line: the pieces are joined without anything in
// between; a tool path is its preference's value in quotes at the start;
// the quiet switch is " -really-quiet" when the running task was started
// quiet, else " -quiet"; a start or length is written in seconds with at
// most six significant digits; descriptor numbers are decimal, except
// after "pipe=0x" (eight upper-case hexadecimal digits). The source's files
// go in quotes through the process layer's quoting and the source-argument
// rules of sources/sourceargs.h, so a file name is always one argument and
// never a switch. "NUL" is the null device (the process layer maps it).
//
// The builders read the task, its context and the preferences and change
// nothing; any thread that owns the task.
#pragma once

#include <string>

struct TaskItem;

// The quiet switch of the running task.
const char* DecoderQuietSwitch();
// A descriptor as "pipe=0x" writes it: eight upper-case hexadecimal digits.
std::string PipeHandleText(int fd);
// The line CheckVlc runs.
std::string BuildVlcCheckLine();
