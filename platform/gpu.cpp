/*
 * Answers whether a GPU library loads by asking the test probe if one is installed, else by
 * mapping the name to this host's file and loading it into a local CModule, whose destructor
 * unloads it again.
 */
#include "platform/gpu.h"

#include "platform/module.h"
#include "platform/text.h"

#include <mutex>

namespace {

struct DriverName {
  const char* name;  // as the program writes it
  const char* file;  // this host's library
};

const DriverName kDriverNames[] = {
    {"nvcuda.dll", "libcuda.so.1"},
    {"nvcuvenc.dll", "libnvidia-encode.so.1"},
};

std::mutex g_probeLock;
std::function<bool(const std::string&)> g_probe;

}  // namespace

std::string GpuLibraryFile(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) return name;
  for (const DriverName& d : kDriverNames)
    if (EqualsNoCase(name.c_str(), d.name)) return d.file;
  return name;
}

bool GpuLibraryLoads(const std::string& name) {
  {
    std::lock_guard<std::mutex> g(g_probeLock);
    // Runs with the lock held, so a probe must not call GpuLibraryLoads or SetGpuProbeForTesting.
    if (g_probe) return g_probe(name);
  }
  CModule m;
  return m.Load(GpuLibraryFile(name));
}

void SetGpuProbeForTesting(std::function<bool(const std::string&)> probe) {
  std::lock_guard<std::mutex> g(g_probeLock);
  g_probe = std::move(probe);
}
