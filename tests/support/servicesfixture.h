// The set-up of the core services' tests: the queue's preference fixture,
// an empty queue with its task defaults, the web interface's port of the
// addresses (19811) and a temporary folder.
#pragma once

#include "core/context.h"
#include "core/task.h"
#include "support/testprefs.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTestPrefs(kQueueTestPrefs), 0);
    ClearQueue();
    InitTaskDefaults();
    g_coreContext.httpPort = 19811;
  }
  void TearDown() override {
    g_coreContext.httpPort = 0;
    g_coreContext.callback = nullptr;
    FreeTaskDefaults();
  }
  TempDir dir;
};
