// The root of the muxers: one object per external muxing program, telling
// the job which formats and containers the program takes, which container
// the video encoder must write for it and which extension the final file
// gets, and building and running the program's command line for a
// context's mux list. The muxers themselves and their factory are in
// encoders/muxers.h.
//
// The eight objects are created once at core start (through the factory the
// program registers, core/coreinit.h) and shared by every worker. Nothing a single use needs is kept in the object: BuildCommandLine
// fills a MuxCommand owned by the caller, and Run takes it back, so two
// workers muxing with one object at the same time cannot disturb each other.
#pragma once

#include "core/encoder.h"
#include "core/encodertypes.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"

#include <string>

// One use of a muxer: the command line and what its run needs.
struct MuxCommand {
  std::string commandLine;
  std::string workFolder;    // the run's working folder; empty for none
  std::string metaFile;      // the transport-stream muxer's meta file and its text
  std::string metaText;
  bool remux = false;        // the FFmpeg muxer's second step over an intermediate file
  std::string intermediate;
  std::string output;        // the file the run must leave behind; empty when not checked
};

class CMuxer : public CEncoder {
 public:
  CMuxer(const char* displayName, const char* toolKey, const char* versionArg);

  const char* GetName() override { return displayName_; }
  std::string GetVersion() override;

  // Builds the command for the context's mux list into cmd; false when there
  // is nothing to mux.
  virtual bool BuildCommandLine(CTranscodeContext* ctx, const char* destination, MuxCommand* cmd) = 0;  // 18
  // Runs the command; false when the program cannot start, fails (non-zero
  // exit, killed) or leaves no output.
  virtual bool Run(TaskItem* task, const char* destination, MuxCommand& cmd);  // 19
  virtual bool PostProcess(const char* file, MuxEntry* muxList) { return true; }  // 20
  virtual int GetEncoderContainer(CTranscodeContext* ctx) { return 0; }         // 21
  virtual int ExtractTrack(const char* input, const char* output, int track) { return 0; }  // 22
  virtual std::string GetDefaultExt(CTranscodeContext* ctx) = 0;                // 23
  virtual std::string GetToolPath();                                            // 24
  virtual bool IsToolPresent();                                                 // 25

 protected:
  // Runs one command line; true when it exited with code 0.
  static bool RunCommand(const std::string& line, const std::string& folder);
  const char* displayName_;
  const char* toolKey_;
  const char* versionArg_;  // null: no version probe
};

// The entry holds a file.
inline bool HasPath(const MuxEntry& e) { return e.path && *e.path; }
// The stream type of a mux entry: its own, or (0) from its file's kind.
int MuxEntryType(const MuxEntry& e);
// The file-type kind of a path's extension; 0 when unknown.
int FileKindOf(const std::string& path);

// The core's shared muxer object of an index (0-7), made at core start and
// deleted at core stop; null outside those indexes or while the core is
// down.
CMuxer* GetCoreMuxer(int index);
