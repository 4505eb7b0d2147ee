/*
 * Entry points that ignore their arguments and return 0.
 */
#include "core/app.h"

int AppMain(int, char**) { return 0; }
int WinMain(const char*) { return 0; }
