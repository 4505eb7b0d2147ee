// The decoding options, the video filter chain (-vf) and the audio filter
// chain (-af) of every MPlayer and MEncoder command line the program
// writes: as a source, as the MEncoder encoder, for playback and preview
// and for the remote-control options query. The crop and expand geometry
// they share is also read by the FFmpeg line, the script source and the
// video encoders.
//
// Every builder returns text that starts with a blank (or is empty) and is
// appended to a command line. Numbers are decimal, real numbers have at
// most six significant digits. Preference switch tables are written by the
// preference tree's table writer with a separator before each switch (a
// template "a|b|c" picks by the value, an int switch of 0 with default 0
// is left out, a text is quoted when it holds a blank). File names are
// quoted with the process layer's quoting, so a name is always exactly one
// argument.
//
// The builders read the task, its first transcode context (when it has
// one) and the preferences; they change nothing and take no lock but the
// preference tree's. A task is read by the thread that owns it.
#pragma once

#include <string>

struct TaskItem;
struct AudioStreamInfo;
struct VideoStreamInfo;

// A rectangle of the crop and expand geometry; 0 means "not set" for every
// value. Crop: the kept area. Expand: the size of the enlarged picture and
// the source's place in it.
struct CropRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool IsSet() const { return x != 0 || y != 0 || width != 0 || height != 0; }
  bool operator==(const CropRect&) const = default;
};

// forMEncoder: the line is an MEncoder line (true) or an MPlayer line.
// Decoding options: the switch tables, channels, the raw demuxers, the
// start, the disc device and chapter, subtitles, the stream ids and the
// aspect. video and track may be null (an audio-only line, a line without
// sound).
std::string BuildMPlayerOptions(TaskItem* task, const VideoStreamInfo* video, const AudioStreamInfo* track,
                                bool forMEncoder);
// The demuxer switches of the task's source kind, appended to out; nothing
// while overall.demux.enabled is set.
void AppendDemuxerOptions(const TaskItem* task, std::string& out);

// The crop and expand rectangles of the task: false when the task has no
// video stream with a size or no output size. The modes that fit the
// picture to the target aspect (crop to fit, expand to fit) are skipped
// when the target aspect, the source's display aspect or its pixel aspect
// is not known, so no value is ever divided by zero.
bool CalcCropExpand(const TaskItem* task, CropRect* crop, CropRect* expand);
// The crop and expand filters (",crop=...", ",expand=...,format=i420")
// without the -vf switch; empty when CalcCropExpand is false.
std::string BuildCropExpandOptions(const TaskItem* task);

// The -vf option (followed by -sws when a scaler is chosen), empty without
// a video stream. tail (without a leading ',') ends the chain; forEncoding
// is true when the pictures go to the pipeline or an encoder, false for
// playback (which adds the screenshot filter).
std::string BuildVideoFilters(const TaskItem* task, const char* tail, bool forEncoding);
// The -af option and the -af-add volume parts of the track, or empty.
std::string BuildAudioFilters(const TaskItem* task, const AudioStreamInfo* track);
