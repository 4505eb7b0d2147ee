// The notification hub: the one road from the core to the user. The core
// holds Notify as the callback of its CoreContext and calls it from worker,
// pipeline and server threads with a UiNotifyCode (core/context.h), a data
// pointer and a word; Notify writes console text, asks the user (through
// the prompt dialog, or the layer's message box for the Yes/No/Cancel
// question and when the dialog cannot be made), keeps the log text, follows
// the start and end of tasks and runs, hands preview frames on and relays
// window commands. Codes 0, 11 and above 24 do nothing and answer 1.
//
// Answers of the questions: code 5 gives 6 yes, 7 no, 2 cancel; codes 6, 8
// and 9 give 1 or 0; code 7 gives 1 or 0 plus kRememberedAnswer when the
// remember box was ticked. The -assume answer short-cuts codes 5, 6 and 8.
//
// Threads and locks: Notify runs on the caller's thread. The UI mutex (of
// the application state) is held around console writes, prompts and
// messages, the log update and the handling of a task's start and end, so
// that workers never show two prompts at once; it is taken while serving
// the messages other threads send, so a GUI thread waiting for it never
// stalls a worker that sends to it. Nothing here touches a window from
// another thread: what the main window or the task list shows is posted
// to the main window's thread, and the task-list rebuild (code 15) is sent
// there and waited for. Codes 12, 13, 14, 15, 22 and 24 take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CDlgMainBase;
class CDlgPrompt;

constexpr int kRememberedAnswer = 0x10;

int Notify(int code, const void* data, intptr_t word);

// Sends the WM_APP command text to the main window with the word as its
// wParam and waits until it has run; nothing without a main window.
void SendAppCommand(const char* command, intptr_t word);

// Shows a prompt as the hub does: under the UI mutex, owned by the main
// window only on its own thread, and through the layer's message box (same
// buttons and default) when the dialog cannot be made. The answer.
int ShowPrompt(CDlgPrompt& prompt);

// The main-window object code 24 stored (null when none).
CDlgMainBase* NotifyMainWindow();
// Runs fn with the main-window object on the main window's thread: at once
// when called there, else posted there (after what was posted before);
// nothing when there is no main window then.
void RunOnMainWindow(std::function<void(CDlgMainBase&)> fn);

// The count-down in seconds a prompt of a code gets now (codes 2, 4, 6, 7
// and 8; 0 for the others): half of overall.ui.promptCountDown while an
// action after the queue is pending (for messages also while the program
// quits after the queue), else the full value for questions, and for
// messages while a task is encoding.
int PromptCountdown(int code);

// The log text the main window shows, and the longest it grows before its
// oldest lines go.
constexpr size_t kLogTextLimit = 16384;
constexpr size_t kLogTrimFrom = 256;
std::string NotifyLogText();
void ClearNotifyLogText();

// The task state the last state notification showed (-1 before any).
int ShownTaskState();

// The task-list position of the last task start or end; session start
// resets it.
int NotifiedListPosition();
void ResetNotifiedListPosition();

// The program's web site (overall.generic.siteUrl, without a final '/').
std::string SiteAddress();
// The info page of this machine on the web site, and opening it.
constexpr size_t kInfoPageUrlLimit = 128;
std::string InfoPageUrl();
void OpenInfoPage();
