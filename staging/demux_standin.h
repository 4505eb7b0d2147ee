// Stand-in for the demuxers until they land: no demuxer can be made (a run
// that asks for one goes on without extracted tracks), and the demux task
// mode makes no file.
#pragma once

struct TaskItem;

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
// The job of the demux task mode: 0 when a file was made; -1 here.
int DemuxTask(TaskItem* task);
