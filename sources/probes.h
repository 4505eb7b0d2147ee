// The probes that run a decoder only to learn what a source holds: the
// MPlayer identification (CMPlayerVideoSource::Identify) and the parser of
// its ID_ lines, the VLC probe (CVLCSource::Probe) and ScanStream, the
// analysis of network and device sources.
//
// The identification's output comes from the source's file (its tags) and
// is parsed defensively: every line is bounded by the output, numbers are
// read with range checks, and texts become heap copies in the task.
//
// Threads: a probe runs on the thread that analyses the task (under the
// queue's analysis mutex, which the caller holds); the task's fields are
// written without a lock.
#pragma once

#include <string>
#include <vector>

struct TaskItem;

// What the parse of an identification found.
struct IdentifyParse {
  bool parsedStream = false;  // at least one ID_ line named an audio or video stream
  std::vector<int> audioIds;  // the audio ids reported, in the order first seen
};

// Reads the ID_ lines of an identification's output into the task (steps 3
// to 6 of the identification: ids, formats, tags, duration, the size from
// the bitrate, the container text and the tags flag). Only lines that
// start with "ID_" right after a newline count.
IdentifyParse ParseIdentifyOutput(TaskItem* task, const std::string& output, bool refine);

// The identification line of the task: with the demuxer switches of its
// kind (the first run), or for one audio id (a stream's own run; -1 for
// none).
std::string BuildIdentifyLine(const TaskItem* task, bool demuxer, int audioId);

// Runs a probe's command line to its end and returns what it wrote on its
// standard output ("" when it cannot run); exitCode, when given, receives
// its exit code (-1 when it could not run or was killed).
std::string RunProbeLine(const std::string& line, int* exitCode = nullptr);

// The display name of a decoder codec name: a leading "ff" is dropped,
// then FAAD, a52, dts, avc and mp3 (any case) get their common names.
std::string NormalizeCodecName(const std::string& text);

// The analysis of a source whose path contains "://": a capture device's
// probe, VLC's for a network path while VLC is the chosen source, else the
// player's identification (after a video page is resolved to its media).
// The status caption is cleared before it returns.
bool ScanStream(TaskItem* task);
