/*
 * Hands out a wrapped filter from the installed factory, or null with a reason when no factory is
 * set or it returns null.
 */
#include "platform/gpufilter.h"

#include <mutex>
#include <utility>

namespace {

std::mutex g_factoryLock;
std::function<std::unique_ptr<IGpuVideoFilter>()> g_factory;

}  // namespace

std::unique_ptr<CGpuVideoFilter> OpenGpuVideoFilter(const char* libraryName, std::string* error) {
  std::function<std::unique_ptr<IGpuVideoFilter>()> factory;
  {
    std::lock_guard<std::mutex> g(g_factoryLock);
    // Copied so that the factory runs outside the lock and may itself call
    // SetGpuVideoFilterFactoryForTesting.
    factory = g_factory;
  }
  if (factory) {
    if (std::unique_ptr<IGpuVideoFilter> f = factory()) return std::make_unique<CGpuVideoFilter>(std::move(f));
  }
  // libraryName serves only this message.
  if (error) *error = std::string(libraryName ? libraryName : "") + ": no GPU video filter is available on this host";
  return nullptr;
}

void SetGpuVideoFilterFactoryForTesting(std::function<std::unique_ptr<IGpuVideoFilter>()> factory) {
  std::lock_guard<std::mutex> g(g_factoryLock);
  g_factory = std::move(factory);
}
