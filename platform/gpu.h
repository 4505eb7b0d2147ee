// The graphics processor as the GPU encoder sees it: whether a driver
// library it needs loads on this host.
//
// Names are given as the program writes them: "nvcuda.dll" is the GPU
// driver and "nvcuvenc.dll" its video-encoding library; without a folder
// they stand for this host's driver libraries (libcuda.so.1 and
// libnvidia-encode.so.1), found by the system's library search. A name
// with a folder names that file, as ResolveModulePath reads it. Any other
// bare name is looked up as it stands. A library that loads is unloaded at
// once: the probe only answers whether it is there and loadable.
//
// Any thread; the test hook is guarded by a lock of its own.
#pragma once

#include <functional>
#include <string>

bool GpuLibraryLoads(const std::string& name);

// The host library a driver name stands for (the name itself when it is
// not one of the two driver names, or has a folder).
std::string GpuLibraryFile(const std::string& name);

// Tests answer the probe themselves; an empty function restores the host's.
void SetGpuProbeForTesting(std::function<bool(const std::string&)> probe);
