// Stand-ins for the muxing steps and the demuxers until they land: the mux
// list is filled as the muxing steps fill it, the tag step writes nothing,
// and no demuxer can be made (a run that asks for one goes on without
// extracted tracks).
#pragma once

struct TaskItem;

// The first free entry of the first context's mux list takes a copy of the
// path; a type of 0 is replaced by the category bits of the path's kind.
// 0, or -1 without a path, without a context or when every entry is used.
int ScheduleMux(TaskItem* task, int type, const char* path, int value);
// The tag step; 0 (nothing is written yet).
int WriteTags(const char* path, TaskItem* task);

class CDemuxer {
 public:
  virtual ~CDemuxer() = default;
  // Extracts the streams (flags: 1 audio, 2 video) into the folder; the
  // number of files made, or -1.
  virtual int Demux(TaskItem* task, const char* folder, int flags) = 0;
  virtual bool Cleanup(TaskItem* task, bool remove) = 0;
};

// The demuxer of overall.demux.demuxer; null while the demuxers are missing.
CDemuxer* CreateDemuxer(int index);
