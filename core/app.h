// Program start-up and shutdown.
#pragma once

#include "platform/stringtable.h"

#include <string>

// The program's entry: start-up, the main-window loop and shutdown.
// Returns the exit code.
int AppMain(int argc, char** argv);
int WinMain(const char* commandLine);
