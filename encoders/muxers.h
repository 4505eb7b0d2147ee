// The eight muxers, their command lines and the family's factory.
#pragma once

#include "core/muxer.h"

#include <memory>
#include <span>
#include <vector>

class CMp4box : public CMuxer {
 public:
  CMp4box();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  int GetEncoderContainer(CTranscodeContext* ctx) override;
  int ExtractTrack(const char* input, const char* output, int track) override;
  std::string GetDefaultExt(CTranscodeContext* ctx) override;
};

class CMatroska : public CMuxer {
 public:
  CMatroska();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  // mkvmerge ends with 1 after mere warnings (the file is complete) and 2
  // on errors.
  bool Run(TaskItem* task, const char* destination, MuxCommand& cmd) override;
  int GetEncoderContainer(CTranscodeContext* ctx) override;
  std::string GetDefaultExt(CTranscodeContext* ctx) override;
};

// Writes a meta file naming the streams, then runs the muxer on it.
class CTSMuxer : public CMuxer {
 public:
  CTSMuxer();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  bool Run(TaskItem* task, const char* destination, MuxCommand& cmd) override;
  int GetEncoderContainer(CTranscodeContext*) override { return kContainerNone; }
  std::string GetDefaultExt(CTranscodeContext* ctx) override;
  // The meta text for the context's mux list.
  static std::string BuildMeta(CTranscodeContext* ctx);
};

class CMencoderMuxer : public CMuxer {
 public:
  CMencoderMuxer();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  std::string GetDefaultExt(CTranscodeContext*) override { return "avi"; }
};

// Stream copy with FFmpeg; ASF output with video goes through an
// intermediate file that the ASF re-multiplexer rewrites.
class CFFmpegMuxer : public CMuxer {
 public:
  CFFmpegMuxer();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  bool Run(TaskItem* task, const char* destination, MuxCommand& cmd) override;
  std::string GetDefaultExt(CTranscodeContext* ctx) override;
};

class CPMPMuxer : public CMuxer {
 public:
  CPMPMuxer();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  int GetEncoderContainer(CTranscodeContext*) override { return kContainerAVI; }
  std::string GetDefaultExt(CTranscodeContext*) override { return "pmp"; }
};

class CMp4Creator : public CMuxer {
 public:
  CMp4Creator();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  bool PostProcess(const char* file, MuxEntry* muxList) override;
  int GetEncoderContainer(CTranscodeContext* ctx) override;
  int ExtractTrack(const char* input, const char* output, int track) override;
  std::string GetDefaultExt(CTranscodeContext* ctx) override;
  // The command lines PostProcess runs, in order.
  std::vector<std::string> PostProcessLines(const char* file, const MuxEntry* muxList);
};

// Its whole command line comes from its codec definition, expanded once
// with the task's variables and three of its own: MuxFiles (the files of
// the mux list, one argument each), MuxOutput (the image it writes) and
// MuxOutputBase (that name without its extension).
class CVCDImager : public CMuxer {
 public:
  CVCDImager();
  bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) override;
  std::string GetDefaultExt(CTranscodeContext*) override { return "bin"; }
};

// The muxer family's descriptor table: one row per MuxerType, in index
// order; the preference prefix is the muxer's page of settings.
std::span<const BackEndDesc<CMuxer>> MuxerTable();
// The row of an overall.container.muxer index; null for an index without one.
const BackEndDesc<CMuxer>* FindMuxer(int index);
// The muxer for an overall.container.muxer index, with its row's accepts
// list and the index's entry text as its name; null for an index without
// one.
std::unique_ptr<CMuxer> CreateMuxer(int index);
