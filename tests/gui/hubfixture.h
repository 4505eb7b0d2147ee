// Shared set-up of the notification hub and session tests: the program's
// preference definitions, language texts and resource bundle, the hub as
// the core's callback, a stand-in main window owned by the test's thread,
// and the prompts answered and read by a script.
#pragma once

#include "gui/notify.h"
#include "staging/mainwindow_standin.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TaskItem;

// One prompt dialog the hub showed, as it stood when it came up.
struct ShownPrompt {
  std::string caption;  // the window text after the first count-down tick
  std::string text;     // the message
  std::string yes, no;  // button texts ("" when hidden)
  bool rememberShown = false;
  int defaultButton = 0;
};

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Prompts are read and then answered by clicking the button id (the
  // next entry each time, the last repeats); none: the default button.
  void AnswerPrompts(const std::vector<int>& buttons);
  // Runs what other threads posted or sent to this one for a while.
  static void Pump(int ms = 50);
  // A queued task (with its list row) of a source name.
  TaskItem* Queue(const std::string& source);
  // overall.ui.dataDir is the test folder.
  void DataInTestFolder();

  std::unique_ptr<CDlgMainBase> main;
  std::vector<ShownPrompt> prompts;
  TempDir dir;
};
