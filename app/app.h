// Program start-up and shutdown: the entry point, the application
// initialiser and its counterpart, the start-up thread and the command
// line. This is the top layer: it registers the services of the upper
// layers with the lower ones (RegisterProgramLayers), creates the main
// window and starts the servers; nothing below includes it.
#pragma once

#include <string>

class CStopRequest;

// Hands the services of the upper layers to the lower ones that call them:
// the core's hooks (core/coreinit.h) and the task list the remote-control
// methods read (server/uimethods.h). WinMain calls it first; tests that
// bring the core up with its muxers and server call it before CoreInit.
void RegisterProgramLayers();

// The program's entry: start-up, the main-window loop and shutdown.
int AppMain(int argc, char** argv);
// The same on one command-line text; returns the exit code of the message
// loop, -1 when start-up fails, 0 when no main window could be made.
int WinMain(const char* commandLine);

int InitApplication();
void ExitApplication();
// The start-up thread: processor and plug-in scan once the main window is
// there, the status text, the feed notice and the update prompt; it ends
// early, at any of its waits, once stop is set.
int InitThreadProc(CStopRequest& stop);
int InitStreaming();

// The edition label for an edition id; empty when the table has none.
std::string EditionLabelFor(const std::string& editionId);
// The edition id cut from the last loaded device plug-in's name.
std::string EditionIdFrom(const std::string& pluginName);
// The window caption from overall.ui.caption.
std::string BuildCaption(const std::string& captionPref);

// Fixed start-up failure texts.
extern const char* const kErrPrefTree;
extern const char* const kErrCodecDefs;
extern const char* const kErrCore;
extern const char* const kErrResource;
extern const char* const kErrGuiInstance;
extern const char* const kErrMainWindow;
extern const char* const kErrWinsock;
