// Muxing and the steps after it: the mux list of a task's first transcode
// context, the muxer run that joins the listed files into the output, an
// optional second muxer over the result, the tag writers, the MP4 atom
// tool, thumbnails cut with FFmpeg, and the check that an output holds the
// streams and the duration the task expects.
//
// Every external program is run through the process layer to its end, its
// command echoed to the host first (kNotifyCommandLine). Texts from outside
// (file names, tag values) enter a command line only through Q(), so each
// stays exactly one argument whatever it holds.
//
// Return conventions: 0 on success and -1 on failure, except MakeThumbnails
// (the tool's exit status) and VerifyOutput (true when the output is
// acceptable). Failures that end the task store its error code (and the
// state Error) as listed with each function.
//
// Threads: the functions run on the job's worker thread (ScheduleMux also
// on the context's run thread, which owns the mux list while it runs). The
// shared muxer objects keep nothing of a single use, so several workers
// may mux at once.
#pragma once

#include <functional>
#include <string>

struct TaskItem;
class CTranscodeContext;

// The first free entry of the first context's mux list takes a copy of
// the path (the console is told); a type of 0 becomes the category bits of
// the path's kind. 0, or -1 without a path, without a context or when
// every entry is used.
int ScheduleMux(TaskItem* task, int type, const char* path, int value);

// Joins the mux list into output with the context's muxer; an existing
// file at output is deleted first. -1 without a context or a muxer, when
// there is nothing to mux, when the muxer program is missing
// ("ERROR_MUXER"), or when its run fails ("ERROR_MUX", task error 15).
int MuxOutput(TaskItem* task, const char* output);
// The remuxer of overall.container.remuxer post-processes output: 0 when
// it ran, -1 without a context or a remuxer, or when its program is
// missing ("ERROR_MUXER").
int RemuxOutput(TaskItem* task, const char* output);
// Runs the atom tool (muxer.atom.path) as "tool in out ini". Without an
// explicit out it writes path + "_atom", which then replaces path. 0 when
// the tool's output exists, -1 otherwise.
int RunAtomTool(const char* path, const char* out);

// Adds the FLV metadata to the file in place: the injector
// (muxer.flvmdi.path) with the switches of muxer.flvmdi.xml (/x),
// .keyframe (/k) and .lastsec (/l). The injector's exit status.
int InjectFlvMetadata(const char* output);

// Writes the task's tags into the file at path with the tag writer of the
// file's kind (see BuildTagCommand). 0 also when the task has no tags or
// the kind has no tag writer; -1 (task error 18) when the writer fails.
int WriteTags(const char* path, TaskItem* task);
// The tag writer's command line for the file: the MP4 tag writer for MP4
// audio and video files (kinds 6 and 12), the audio tag writer for other
// files of the audio category alone; empty for any other kind. Each value
// is one argument.
std::string BuildTagCommand(const char* path, const TaskItem* task);

// videofilter.thumb.format: the picture file type of a thumbnail.
enum ThumbFormat { kThumbThm = 0, kThumbPng = 1, kThumbGif = 2, kThumbJpeg = 3 };
// The thumbnail's file: the path without its extension (a '.' that starts
// the file name is no extension), the suffix, then the format's extension.
std::string ThumbnailName(const std::string& path, const char* suffix, int format);
// Cuts one picture at time (seconds) from the video at path with FFmpeg
// (videoenc.ffmpeg.path), sized videofilter.thumb.width x height; the
// tool's exit status.
int MakeThumbnails(const char* path, float time, const char* suffix);

// Analyses the context's output (a task of its own, outside the queue's
// pool) and compares it with the task: audio expected but none found is
// error 11, video expected but none found 13, a duration more than 10 s
// short of the context's length (or the task's duration) error 19; each
// sets the state Error and answers false. Short by 1 to 10 s stores error
// 19 but passes.
bool VerifyOutput(CTranscodeContext* ctx, TaskItem* task);
constexpr int kShortOutputNoteMs = 1000;
// The analysis VerifyOutput runs on the output's task: the source analysis
// unless a test puts its own in place (null: the analysis again).
void SetOutputProbeForTesting(std::function<int(TaskItem*)> probe);
constexpr int kShortOutputFailMs = 10000;
