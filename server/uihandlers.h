// The web interface's handlers that reach the program's window and the
// desktop: the welcome-page actions ("fq/put"), opening an address
// ("openurl"), main-window commands ("ui", "fq/action"), the start page
// ("start") and "globalvars.js".
//
// Every action needs a POST with the run's token (server/httpaccess.h).
// Addresses are opened only when they are http or https; redirects go
// only to targets of this server (server/webshared.h). A command reaches
// the main window only when it is one remote callers may send
// (IsRemoteCommand), as one text "command argument", the way the window
// reads a WM_APP command; the word sent with it is 0, never a text.
//
// The handlers run on the web-interface server's thread; a command blocks
// it until the main window has run it.
#pragma once

#include "server/httpserver.h"

#include <string>

HttpFlags OnPut(HttpRequest* request);
HttpFlags OnOpenUrl(HttpRequest* request);
HttpFlags OnUiCommand(HttpRequest* request);
HttpFlags OnStartPage(HttpRequest* request);
HttpFlags OnGlobalVars(HttpRequest* request);

// Where "ackbuild" sends the browser: a page of the web interface.
constexpr const char* kNoPromptPage = "/noprompt.htm";

// Whether a remote caller may send the main window this command word:
// starting and stopping the queue, showing windows and dialogs, adding
// sources and player seeks. Raw player commands, plug-in loading and the
// commands that name a window are the program's own.
bool IsRemoteCommand(const char* word);
// Sends the command with its argument (null or empty for none) to the main
// window; false when the command is not one remote callers may send.
bool SendRemoteCommand(const char* word, const char* argument);
