// The GPU video filter library (scaling, deinterlacing and denoising of
// decoded frames on the graphics card) as the video decode thread drives
// it: the library's object with its ten operations in their slot order,
// made and released through the library's two exported functions.
//
// This host has no such library and no accelerator: OpenGpuVideoFilter
// answers that no GPU filter is available, and the caller goes on without
// one (its CPU path). Tests put a filter of their own in its place with
// SetGpuVideoFilterFactoryForTesting to drive the GPU path.
//
// Locking: the factory hook is set by a test before any pipeline thread
// runs. A filter object belongs to the one thread that opened it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Bits of the filter's initialisation flags.
enum GpuFilterFlags : uint32_t {
  kGpuDeintSimple = 0x1,
  kGpuDeintBetter = 0x2,
  kGpuScale = 0x10,
  kGpuDenoise2 = 0x1000,
  kGpuDenoise3 = 0x2000,
};

class IGpuVideoFilter {
 public:
  virtual ~IGpuVideoFilter() = default;
  virtual bool Initialise(uint32_t flags, int one) = 0;                                       // 0
  virtual bool Configure(int zero, int one, int srcWidth, int srcHeight, int outWidth, int outHeight,
                         float scale) = 0;                                                   // 1
  virtual void Unused2() {}                                                                  // 2
  // The buffer the next source frame is read into.
  virtual uint8_t* InputBuffer(int zero, int zero2) = 0;                                     // 3
  // False once the filter has delivered everything.
  virtual bool Running(int zero, int zero2) = 0;                                             // 4
  virtual bool Submit(int zero, int zero2, int endOfStream) = 0;                             // 5
  virtual bool OutputReady(int zero, int zero2) = 0;                                         // 6
  virtual void FetchOutput(int zero, int zero2, uint8_t* destination) = 0;                   // 7
  virtual void Stop(int zero) = 0;                                                           // 8
  virtual void Release() = 0;                                                                // 9
};

// The library and the filter object it made; Close stops nothing itself
// (the caller calls Stop and Release first, as the library expects).
class CGpuVideoFilter {
 public:
  explicit CGpuVideoFilter(std::unique_ptr<IGpuVideoFilter> filter) : filter_(std::move(filter)) {}
  IGpuVideoFilter* operator->() const { return filter_.get(); }
  IGpuVideoFilter* get() const { return filter_.get(); }

 private:
  std::unique_ptr<IGpuVideoFilter> filter_;
};

// Loads the named library and makes its filter object. Null when it cannot
// (always on this host), with the reason in *error.
std::unique_ptr<CGpuVideoFilter> OpenGpuVideoFilter(const char* libraryName, std::string* error);

// Tests: a maker that stands in for the library (null: none again).
void SetGpuVideoFilterFactoryForTesting(std::function<std::unique_ptr<IGpuVideoFilter>()> factory);
