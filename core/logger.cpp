/*
 * Builds one stamped line per message and sends it first to the host's notification, then to the
 * log file if one is open. The logging methods that look up or format a text all end in Output.
 * The file handle is shared by all loggers and is used, replaced and closed only under g_logLock,
 * so the file can be switched while other threads log.
 */
#include "core/logger.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "platform/system.h"
#include "platform/text.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_logLock;
FILE* g_logFile = nullptr;

constexpr size_t kFormatLimit = 512;
}  // namespace

void CLogger::SetName(const char* name) { CopyBounded(name_, name ? name : "", sizeof name_); }

std::string CLogger::FormatLine(const char* text) const {
  struct tm t = GetLocalTime();
  std::string line = StrPrintf("[%02d-%02d %02d:%02d:%02d] ", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  line += text ? text : "";
  if (name_[0]) {
    line += " [";
    line += name_;
    line += "]";
  }
  return line;
}

void CLogger::Output(const char* text, bool alert) {
  std::string line = FormatLine(text);
  // Called before the lock is taken, so a host that logs from its notification doesn't deadlock on
  // g_logLock.
  CoreNotify(kNotifyLog, line.c_str(), 0);
  {
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_logFile) {
      fprintf(g_logFile, "%s\r\n", line.c_str());
      // Flushed after each line so that the last lines are not lost in the buffer when the process
      // crashes.
      fflush(g_logFile);
    }
  }
  // The alert carries the bare text, without time stamp and name.
  if (alert) CoreNotify(kNotifyAlert, text ? text : "", 0);
}

void CLogger::LogId(const char* id, bool alert) { Output(CoreText(id), alert); }

void CLogger::LogIdFormat(const char* id, const char* arg, bool alert) {
  // Only the message is cut to the limit; Output adds the stamp and name on top.
  Output(TruncateUtf8(FormatOr(CoreText(id), {arg}), kFormatLimit - 1).c_str(), alert);
}

void CLogger::LogIdFormat(const char* id, long long arg, bool alert) {
  Output(TruncateUtf8(FormatOr(CoreText(id), {arg}), kFormatLimit - 1).c_str(), alert);
}

void CLogger::LogFormat(const char* format, const char* arg) {
  Output(TruncateUtf8(FormatOr(format, {arg}), kFormatLimit - 1).c_str(), false);
}

void CLogger::LogFormat(const char* format, long long arg) {
  Output(TruncateUtf8(FormatOr(format, {arg}), kFormatLimit - 1).c_str(), false);
}

void CLogger::LogFormat(const char* format, double arg) {
  Output(TruncateUtf8(FormatOr(format, {arg}), kFormatLimit - 1).c_str(), false);
}

// A log that is already open is closed first in every case, so a null or empty path switches file
// logging off and answers false.
bool OpenLogFile(const char* path) {
  std::lock_guard<std::mutex> g(g_logLock);
  if (g_logFile) {
    fclose(g_logFile);
    g_logFile = nullptr;
  }
  if (!path || !*path) return false;
  // Appending, and close-on-exec so that no child holds the log open.
  g_logFile = fopen(path, "ae");
  return g_logFile != nullptr;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> g(g_logLock);
  if (g_logFile) fclose(g_logFile);
  g_logFile = nullptr;
}

void LogPrintf(int, int, const char*, ...) {}
void LogModuleColumn(int) {}
