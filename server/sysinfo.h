// System information: the three documents the web pages show, from the
// system-information provider that core/cpuinfo.h loads: "fq/sysinfo.xml"
// (the report of the tools/sysinfo program), "fq/sys.xml" (processor,
// clocks, caches, features, board, capture devices) and "fq/appinfo.xml"
// (the program's counts).
//
// The report of the tools/sysinfo program is run once and kept under a
// lock.
#pragma once

#include "server/httpserver.h"

#include <string>

class CSysInfo;

// A stylesheet name a request may hand to the report program: a plain
// file name ending in ".xsl".
bool IsPlainStylesheetName(const char* name);

// The documents, built from a provider (tests hand in their own).
std::string BuildSysXml(const CSysInfo& info, const char* stylesheet);
std::string BuildAppInfoXml(const char* stylesheet);

HttpFlags OnSysInfoScript(HttpRequest* request);
HttpFlags OnSysXml(HttpRequest* request);
HttpFlags OnAppInfo(HttpRequest* request);
// Forgets the kept report (tests).
void ResetSysInfoScriptForTesting();
