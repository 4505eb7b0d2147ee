/*
 * Keeps one process-wide array ending in a default entry, whose null module handle stops the walk.
 */
#include "staging/winampdsp_standin.h"

namespace {
std::vector<WinampDspInfo>& List() {
  static std::vector<WinampDspInfo> list(1);
  return list;
}
}  // namespace

WinampDspInfo* GetWinampDspList() { return List().data(); }

void SetWinampDspListForTesting(const std::vector<WinampDspInfo>& entries) {
  List() = entries;
  List().push_back(WinampDspInfo());
}
