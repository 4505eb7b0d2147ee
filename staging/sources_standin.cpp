/*
 * Makes capture sources that refuse to open, and supplies the refusal shared with the sources
 * declared in the header. The script test and the CD probe return false.
 */
#include "staging/sources_standin.h"

// Takes the name from the virtual GetName, so each source is logged under its own name.
bool SourceStandInRefuse(CEncoder* source) {
  source->logger.LogString(std::string(source->GetName()) + ": this source is not available in this build", true);
  return false;
}

bool CAVSSource::TestScript(TaskItem*, bool) { return false; }
bool ProbeCdaTrack(TaskItem*) { return false; }

namespace {

class CCapSource : public CVideoSource {
 public:
  CCapSource() : CVideoSource("DShow Capture") { logger.SetName("DShow Capture"); }
  const char* GetName() override { return "DShow Capture"; }
  bool Open(CTranscodeContext*) override { return SourceStandInRefuse(this); }
};

// Sets no name itself, so the refusal line uses what the inherited GetName returns.
class CAudioCapSource : public CAudioSource {
 public:
  bool Open(CTranscodeContext*) override { return SourceStandInRefuse(this); }
};

}  // namespace

std::unique_ptr<CVideoSource> CreateCapSource() { return std::make_unique<CCapSource>(); }
std::unique_ptr<CAudioSource> CreateAudioCapSource() { return std::make_unique<CAudioCapSource>(); }
