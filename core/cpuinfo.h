// The processor record of CoreContext (SystemInfo) from the system-
// information provider (platform/sysinfo.h) and a processor-clock estimate
// from the time-stamp counter. The start-up scan fills the record with
// them; the web server's system-information documents (server/sysinfo.h)
// read the same provider.
//
// The provider is loaded once and kept for the process's life; loading is
// guarded, so the start-up thread and the server's thread may both ask.
// GetCpuClock keeps one sample start for the process under a lock.
#pragma once

#include <string>

struct SystemInfo;
class CSysInfo;

// Counter units of 1024 per millisecond since the sample start, close to
// the clock in MHz. restart (or a first call) begins the sample; a call
// that has nothing to measure yet sleeps 100 ms first.
int GetCpuClock(int restart);
// 0 when the provider is usable, -1 when it cannot be loaded or fails its
// status check.
int LoadSysInfoDll();
// The loaded provider, or null.
const CSysInfo* SysInfoProvider();
// Fills the processor record; -1 when the provider cannot be loaded.
int QuerySysInfo(SystemInfo* info);
// The series text for a processor name and code name. hyperThreading
// stands for the provider's answer when the rules need it.
std::string GetCpuSeries(const std::string& name, const std::string& codeName, bool hyperThreading);
std::string GetCpuSeries(const std::string& name, const std::string& codeName);
// Runs of blanks reduced to one blank, at most 255 characters.
std::string SqueezeBlanks(const std::string& text);
