#include "core/coreinit.h"
#include "core/context.h"
#include "core/queuefile.h"
#include "core/services.h"
#include "core/task.h"
#include "platform/files.h"
#include "support/testprefs.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace {

// The core start-up prepares the queue and, without a host, answers
// through the console.
TEST(QueueStartup, CoreInitPreparesTheQueueAndTheConsole) {
  TempDir dir;
  SetAppPathForTesting(dir.path());
  ASSERT_EQ(LoadTestPrefs(kQueueTestPrefs), 0);
  CoreContext ctx;
  ctx.Reset();
  ClearQueue();
  ASSERT_EQ(CoreInit(&ctx, nullptr, 0), 0);
  EXPECT_EQ(ctx.callback.load(), &ConsoleNotify);
  ASSERT_NE(g_queue.defaultTask.audioStreams, nullptr);
  EXPECT_EQ(g_queue.defaultTask.audioStreams->sampleRate, 44100);
  EXPECT_EQ(GetCoreLastError(), "");

  // A queue saved by one run is there for the next.
  std::string file = dir.file("queue.xml");
  AppendTask(NewTask("/media/ä.mkv"));
  ASSERT_EQ(SaveQueueXml(file.c_str()), 1);
  ClearQueue();
  TaskItem* t = LoadQueueXml(file);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->source, "/media/ä.mkv");
  CoreUninit(&ctx);
  g_core = nullptr;
  FreeTaskDefaults();
  SetAppPathForTesting("");
}

}  // namespace
