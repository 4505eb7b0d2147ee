// Stand-ins for the task queue and core services until they are built.
#pragma once

#include "core/context.h"

void InitTaskDefaults();
int LoadQueueXml(const char* path);
int ConsoleNotify(int code, const void* data, intptr_t extra);
void ScanWinampPlugins(CoreContext* ctx);
void ReadAdapterList();
void FreeAdapterList();
void CloseAnalysisMutex();
// The core's last error text.
void SetCoreLastError(const char* text);
const char* GetCoreLastError();
