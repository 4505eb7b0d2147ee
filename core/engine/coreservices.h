// The core services that ask a transcode context, make encoder objects or
// reach the plug-in host and the media tools: the start-up plug-in scan,
// the media-tool runner, the local web-interface addresses, the codec
// queries and the Winamp plug-in control. They belong to the job engine,
// which knows the encoder and source families; the services that need
// none of them are in core/services.h.
//
// Texts handed out as pointers are kept per thread until the next call of
// the same function on that thread.
#pragma once

#include <cstdint>
#include <string>

struct CoreContext;
struct TaskItem;

// The start-up scan: disc access, the Winamp input and DSP plug-ins and
// the system information into the context. 0.
int ScanWinampPlugins(CoreContext* ctx);

// Runs a media tool on the task: 0 the media-information probe (with mode),
// 2 the resampler slot (never succeeds). The tool's text output (valid
// until the next call on this thread), or null. The text report (tool 0,
// mode 0) is made only for the source of a queued task.
const char* RunMediaTool(int tool, int mode, TaskItem* task);

// The addresses of the local web interface and a few more texts by kind
// (0-10). Copies at most size - 1 characters and a terminating zero;
// returns the full length (0 for an unknown kind).
int GetCoreUrl(int kind, const char* argument, char* buffer, int size);
std::string GetCoreUrlString(int kind, const char* argument);

// The name of the chosen codec of a kind (0 audio encoder, 2 video format,
// 3 video encoder, 5 container, 6 muxer); a negative index asks for the
// automatic choice. With asIndex 1 the index is returned instead of a
// text. Texts are valid until the next call on this thread.
intptr_t GetSelectedCodecName(int kind, int asIndex, int index, TaskItem* task);
const char* GetCodecVersion(int kind, int index);
const char* GetCodecCommandLine(int kind, int pass, TaskItem* task);
int GetEncoderBitrate(int kind);

// Winamp plug-in control: list 0 DSP, 1 input; operation 0 description,
// 1 enabled?, 2 enable (data non-null) or disable, 3 configure, 4 rescan.
int WinampPluginCtl(int list, int operation, int index, void* data, int size);
