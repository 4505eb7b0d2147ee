/*
 * Saves the task queue to XML and loads it back, checking the file both through the loader and
 * through a separate Python reader. The queue, the task defaults, the preferences and the message
 * box handler are global, so the fixture sets them up before a test and releases the handler and
 * the defaults afterwards. Most tests fill the queue, save it, clear it and load it, since loading
 * appends to what is already there. The last tests kill a writing child process to show that the
 * file on disk stays whole.
 */
#include "core/queuefile.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/msgbox.h"
#include "core/prefs.h"
#include "support/testprefs.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace {

// Shared set-up for the queue tests, with helpers to add a task and to inspect a file from outside
// the program.
class QueueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTestPrefs(kQueueTestPrefs), 0);
    // The queue outlives a test, and tasks left by an earlier one would upset the counts and
    // indexes used below.
    ClearQueue();
    InitTaskDefaults();
    // Message boxes are answered with OK right away, so a test cannot hang waiting for a user.
    SetMessageBoxHandler([](unsigned long, const std::string&, const std::string&, unsigned) { return IDOK; });
  }
  void TearDown() override {
    // One test installs a handler that refers to a local variable; it has to be gone before
    // anything could call it after that test.
    SetMessageBoxHandler(nullptr);
    FreeTaskDefaults();
  }
  // Returns the task after it has joined the queue, so callers can go on filling in its fields.
  // The pointer must not be used after ClearQueue.
  TaskItem* Add(const char* path) {
    TaskItem* t = NewTask(path);
    AppendTask(t);
    return t;
  }
  // Runs a Python script on the file and returns what it printed.
  std::string Python(const std::string& script, const std::string& file) {
    std::string py = dir.write("check.py", script);
    std::string out;
    // A non-fatal check is needed because the function returns a value; a fatal one would require
    // a void function.
    EXPECT_EQ(RunShell("python3 " + ShellQuote(py) + " " + ShellQuote(file), &out), 0) << out;
    return out;
  }
  TempDir dir;
};

TEST_F(QueueFileTest, RoundTripOfEveryPartWithNonAsciiNames) {
  // The name mixes multi-byte characters with quotes, an ampersand and angle brackets, which the
  // writer must escape for the file to stay well-formed.
  const char* name = "/médias/Ünïcödé 日本語/clip \"1\" & <2>.mkv";
  TaskItem* t = Add(name);
  // The analysed flag survives the round trip because the task has streams; without streams the
  // loader clears it, as a later test shows.
  t->SetFlag(kTaskAnalysed | kTaskHasTags | kTaskKeepDest);
  t->state = kTaskPaused;
  ReplaceString(&t->destination, "/out/ñ.mp4");
  ReplaceString(&t->alias, "alias");
  ReplaceString(&t->subtitle, "/s/sub.srt");
  ReplaceString(&t->audioFile, "/a/a.wav");
  ReplaceString(&t->preset, "/p/preset.xml");
  ReplaceString(&t->discRoot, "/dev/sr0");
  t->group = 3;
  t->sizeKB = 2000000000;
  t->durationMs = 5400000;
  t->begin = 10;
  t->end = 20;
  t->track = 2;
  t->chapter = 4;
  ReplaceString(&t->containerFormat, "Matroska");
  t->overhead = -12;
  t->containerBitrate = 819200;
  AudioStreamInfo* a = AppendAudioStream(t);
  a->id = 1;
  // The stream gets its own copy of the text, not a pointer to the literal.
  a->codec = StrDup("AAC");
  a->bitrate = 128000;
  a->bitrateMode = 1;
  a->channels = 6;
  a->sampleRate = 48000;
  a->sampleBits = 16;
  a->delay = -40;
  // The second audio stream has just a codec, which checks that the streams keep their order and
  // are not merged.
  AppendAudioStream(t)->codec = StrDup("AC3");
  VideoStreamInfo* v = AppendVideoStream(t);
  v->id = 2;
  v->format = StrDup("AVC");
  v->codec = StrDup("avc1");
  v->bitrate = 600000;
  v->width = 720;
  v->height = 576;
  v->fpsNum = 25;
  v->fpsDen = 1;
  v->darNum = 16;
  v->darDen = 9;
  v->scanMode = 1;
  ReplaceString(&t->title, "Tïtle");
  ReplaceString(&t->artist, "Ärtist");
  ReplaceString(&t->album, "Album");
  ReplaceString(&t->genre, "Genre");
  ReplaceString(&t->comment, "Comment");
  t->year = 2001;
  t->trackNumber = 7;
  t->targetSizeKB = 700000;
  t->targetRatio = 0.5f;
  t->split = 2;
  t->targetWidth = 640;
  t->targetHeight = 360;
  t->targetFpsNum = 30000;
  t->targetFpsDen = 1001;
  t->cropLeft = 8;
  t->cropTop = 4;
  t->cropWidth = 704;
  t->cropHeight = 568;
  // A task left at its defaults shows that no values of the first one leak into it after loading.
  Add("/second.mp3");

  std::string file = dir.file("queue.xml");
  EXPECT_EQ(SaveQueueXml(file.c_str()), 2);

  // An independent reader sees the names and the layout.
  std::string seen = Python(R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == 'queue' and not root.attrib
items = root.findall('item')
print(len(items))
for it in items: print(it.find('file').text)
it = items[0]
print([c.tag for c in it])
print(it.find('tags/title').text, it.find('target/ratio').text, it.find('target/crop/width').text)
print(it.find('video/dar_num').text, it.findall('audio')[1].find('codec').text)
)",
                            file);
  // The script prints the child elements of the first item in order, so this text fixes the layout
  // of the file. Two audio elements stand for the two streams, and tags and target are groups with
  // children of their own.
  std::string expect = std::string("2\n") + name + "\n/second.mp3\n" +
                       "['file', 'flags', 'state', 'destfile', 'alias', 'subtitle', 'audiofile', 'group', 'preset', "
                       "'size', 'duration', 'begin', 'end', 'discroot', 'track', 'chapter', 'container', 'audio', "
                       "'audio', 'video', 'tags', 'target']\n"
                       "Tïtle 0.5 704\n16 AC3\n";
  EXPECT_EQ(seen, expect);

  // Without clearing, the loaded tasks would be added behind the originals and the count would be
  // 4 instead of 2.
  ClearQueue();
  // The loader returns the first task it added; the second is reached through NextTask.
  TaskItem* r = LoadQueueXml(file);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(GetTaskCount(), 2);
  EXPECT_STREQ(r->source, name);
  // The layout has no element for the kind, so it has to be determined again when the task is
  // loaded.
  EXPECT_EQ(r->kind->kind, 26);
  EXPECT_EQ(r->flags.load(), kTaskAnalysed | kTaskHasTags | kTaskKeepDest);
  EXPECT_EQ(r->state, kTaskPaused);
  EXPECT_STREQ(r->destination, "/out/ñ.mp4");
  EXPECT_STREQ(r->alias, "alias");
  EXPECT_STREQ(r->subtitle, "/s/sub.srt");
  EXPECT_STREQ(r->audioFile, "/a/a.wav");
  EXPECT_STREQ(r->preset, "/p/preset.xml");
  EXPECT_STREQ(r->discRoot, "/dev/sr0");
  EXPECT_EQ(r->group, 3);
  EXPECT_EQ(r->sizeKB, 2000000000);
  EXPECT_EQ(r->durationMs, 5400000);
  EXPECT_EQ(r->begin, 10);
  EXPECT_EQ(r->end, 20);
  EXPECT_EQ(r->track, 2);
  EXPECT_EQ(r->chapter, 4);
  EXPECT_STREQ(r->containerFormat, "Matroska");
  EXPECT_EQ(r->overhead, -12);
  EXPECT_EQ(r->containerBitrate, 819200);
  ASSERT_EQ(CountAudioStreams(r), 2);
  AudioStreamInfo* ra = r->audioStreams;
  EXPECT_EQ(ra->id, 1);
  EXPECT_STREQ(ra->codec, "AAC");
  EXPECT_EQ(ra->bitrate, 128000);
  EXPECT_EQ(ra->bitrateMode, 1);
  EXPECT_EQ(ra->channels, 6);
  EXPECT_EQ(ra->sampleRate, 48000);
  EXPECT_EQ(ra->sampleBits, 16);
  EXPECT_EQ(ra->delay, -40);
  EXPECT_STREQ(ra->next->codec, "AC3");
  ASSERT_EQ(CountVideoStreams(r), 1);
  VideoStreamInfo* rv = r->videoStreams;
  EXPECT_STREQ(rv->format, "AVC");
  EXPECT_STREQ(rv->codec, "avc1");
  EXPECT_EQ(rv->bitrate, 600000);
  EXPECT_EQ(rv->width, 720);
  EXPECT_EQ(rv->height, 576);
  EXPECT_EQ(rv->fpsNum, 25);
  EXPECT_EQ(rv->fpsDen, 1);
  EXPECT_EQ(rv->scanMode, 1);
  // The pixel aspect is not set above; it follows from the size and the display ratio. For 720 by
  // 576 at 16:9 it is 576 * 16 / (720 * 9), about 1.42.
  EXPECT_DOUBLE_EQ(rv->pixelAspect, 576.0 * 16 / 720 / 9);
  EXPECT_STREQ(r->title, "Tïtle");
  EXPECT_STREQ(r->artist, "Ärtist");
  EXPECT_STREQ(r->album, "Album");
  EXPECT_STREQ(r->genre, "Genre");
  EXPECT_STREQ(r->comment, "Comment");
  EXPECT_EQ(r->year, 2001);
  EXPECT_EQ(r->trackNumber, 7);
  EXPECT_EQ(r->targetSizeKB, 700000);
  EXPECT_FLOAT_EQ(r->targetRatio, 0.5f);
  EXPECT_EQ(r->split, 2);
  EXPECT_EQ(r->targetWidth, 640);
  EXPECT_EQ(r->targetHeight, 360);
  EXPECT_EQ(r->targetFpsNum, 30000);
  EXPECT_EQ(r->targetFpsDen, 1001);
  EXPECT_EQ(r->cropLeft, 8);
  EXPECT_EQ(r->cropTop, 4);
  EXPECT_EQ(r->cropWidth, 704);
  EXPECT_EQ(r->cropHeight, 568);
  TaskItem* second = NextTask(r);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->source, "/second.mp3");
  EXPECT_FLOAT_EQ(second->targetRatio, 1.0f);
}

TEST_F(QueueFileTest, RunningStatesComeBackReady) {
  struct Case {
    // States that describe work in progress make no sense after a restart, so encoding, stopping,
    // skipping and finishing load as ready. Paused, splitting, done, skipped and error are kept as
    // they are.
    int saved, loaded;
  } cases[] = {{kTaskReady, kTaskReady},         {kTaskDone, kTaskDone},         {kTaskSkipped, kTaskSkipped},
               {kTaskEncoding, kTaskReady},      {kTaskPaused, kTaskPaused},     {kTaskSplitting, kTaskSplitting},
               {kTaskStopping, kTaskReady},      {kTaskSkipping, kTaskReady},    {kTaskFinishing, kTaskReady},
               {kTaskError, kTaskError}};
  // The state number goes into the file name so that the tasks can be told apart, and the state is
  // set through the pointer Add returns.
  for (const Case& c : cases) Add(("/s" + std::to_string(c.saved) + ".avi").c_str())->state = c.saved;
  std::string file = dir.file("q.xml");
  ASSERT_EQ(SaveQueueXml(file.c_str()), 10);
  ClearQueue();
  ASSERT_NE(LoadQueueXml(file), nullptr);
  int i = 0;
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t), ++i)
    EXPECT_EQ(t->state, cases[i].loaded) << "saved as " << cases[i].saved;
  // The loop ends quietly if tasks are missing, so the count is checked as well.
  EXPECT_EQ(i, 10);
}

TEST_F(QueueFileTest, DoneTasksAreLeftOutAndAnEmptyQueueRemovesTheFile) {
  std::string file = dir.file("queue.xml");
  Add("/done.avi")->state = kTaskDone;
  SetPrefInt("overall.task.removeDone", 1);
  // The result counts the tasks in the queue, not the items written: the done task is left out of
  // the file, yet the call returns 1.
  EXPECT_EQ(SaveQueueXml(file.c_str()), 1);
  EXPECT_EQ(Python("import sys, xml.etree.ElementTree as ET\nr = ET.parse(sys.argv[1]).getroot()\nprint(r.tag, len(r))\n",
                   file),
            "queue 0\n");
  ClearQueue();
  // An empty queue is different from a queue whose tasks are all done: the file is deleted and the
  // result is 0.
  EXPECT_EQ(SaveQueueXml(file.c_str()), 0);
  EXPECT_FALSE(FileExist(file));
}

TEST_F(QueueFileTest, TargetIsWrittenOnlyWhenItHoldsSomething) {
  TaskItem* a = Add("/a.avi");
  a->targetRatio = 0.8f;
  TaskItem* b = Add("/b.avi");
  // The ratio stays at its default of 1, and a width alone does not cause a target element to be
  // written.
  b->targetWidth = 640;
  TaskItem* c = Add("/c.avi");
  c->cropTop = 2;
  std::string file = dir.file("queue.xml");
  SaveQueueXml(file.c_str());
  std::string out = Python(R"(import sys, xml.etree.ElementTree as ET
for it in ET.parse(sys.argv[1]).getroot():
  t = it.find('target')
  print('none' if t is None else ','.join(x.tag + '=' + (x.text or '').strip() for x in t))
)",
                           file);
  // The crop element has child elements, so its own text is just white space, which the script
  // strips. A crop value brings the ratio along even when it is the default.
  EXPECT_EQ(out, "ratio=0.8\nnone\nratio=1,crop=\n");
  ClearQueue();
  LoadQueueXml(file);
  EXPECT_FLOAT_EQ(GetTaskByIndex(0)->targetRatio, 0.8f);
  EXPECT_EQ(GetTaskByIndex(1)->targetWidth, 0) << "a target width alone is not kept";
  EXPECT_EQ(GetTaskByIndex(2)->cropTop, 2);
}

// Texts an XML reader would change or drop and ratios off the usual values
// come back as they were saved.
TEST_F(QueueFileTest, TextsAndRatiosComeBackExactly) {
  // Raw carriage returns would reach the reader as line feeds, and texts of blanks alone are
  // easily dropped as layout. The source of three spaces must still count as a name. The ratios
  // cover zero, a very small number and one with more digits than a short format keeps.
  struct Case {
    const char* file;
    const char* alias;
    const char* title;
    float ratio;
  } cases[] = {
      {"/m/a\rb.mkv", "  ", " ", 1.0f},
      {"/m/cr at end\r", "\t", nullptr, 1.0f},
      {"   ", "\r\n", "\n", 0.0f},
      {"/ratio.avi", nullptr, nullptr, 0.123456789f},
      {"/ratio2.avi", nullptr, nullptr, 1e-9f},
      {"/ratio3.avi", nullptr, nullptr, 0.8f},
  };
  for (const Case& c : cases) {
    TaskItem* t = Add(c.file);
    // A null alias or title stays unset, and it must come back as null instead of as an empty
    // text.
    if (c.alias) ReplaceString(&t->alias, c.alias);
    if (c.title) {
      ReplaceString(&t->title, c.title);
      // The flag marks the task as having tags, which the title belongs to.
      t->SetFlag(kTaskHasTags);
    }
    t->targetRatio = c.ratio;
  }
  std::string file = dir.file("queue.xml");
  ASSERT_EQ(SaveQueueXml(file.c_str()), static_cast<int>(std::size(cases)));
  ClearQueue();
  ASSERT_NE(LoadQueueXml(file), nullptr);
  ASSERT_EQ(GetTaskCount(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TaskItem* t = GetTaskByIndex(static_cast<int>(i));
    EXPECT_STREQ(t->source, c.file) << i;
    EXPECT_STREQ(t->alias, c.alias) << i;
    EXPECT_STREQ(t->title, c.title) << i;
    // The ratios are compared exactly, unlike in the tests above.
    EXPECT_EQ(t->targetRatio, c.ratio) << i;
  }
  // The float nearest to 0.8 has many more digits, but "0.8" reads back as the same float, so the
  // longer form is not needed.
  EXPECT_NE(ReadFile(file).find("<ratio>0.8</ratio>"), std::string::npos) << "the shortest exact form";
}

TEST_F(QueueFileTest, ReadingToleratesBadInputAndAppends) {
  Add("/already.avi");
  // Two items lack a usable file name and one element is not an item, so two of the five children
  // become tasks. The numbers are partly unreadable, and the video has a zero width and a zero
  // denominator.
  std::string file = dir.write("q.xml", R"(<?xml version="1.0"?>
<queue>
  <item><flags>2</flags></item>
  <item><file></file></item>
  <other><file>/x.avi</file></other>
  <item><file>/ok.mp3</file><flags>2</flags><size>abc</size><duration>12x</duration>
    <video><width>0</width><dar_den>0</dar_den></video></item>
  <item><file>/nostreams.mp3</file><flags>6</flags><tags></tags></item>
</queue>)");
  // The result is the first task from the file, not the one already in the queue, which keeps its
  // place at index 0.
  TaskItem* first = LoadQueueXml(file);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->source, "/ok.mp3");
  EXPECT_EQ(GetTaskCount(), 3);
  EXPECT_STREQ(GetTaskByIndex(0)->source, "/already.avi");
  // Digits are read up to the first other character: "abc" gives 0 and "12x" gives 12.
  EXPECT_EQ(first->sizeKB, 0);
  EXPECT_EQ(first->durationMs, 12);
  EXPECT_TRUE(first->HasFlag(kTaskAnalysed));
  // With the zeros in the file the aspect cannot be calculated, so it is 1.0 instead of the result
  // of a division by zero.
  EXPECT_DOUBLE_EQ(first->videoStreams->pixelAspect, 1.0);
  TaskItem* ns = NextTask(first);
  EXPECT_FALSE(ns->HasFlag(kTaskAnalysed)) << "a task without streams is analysed again";
  EXPECT_TRUE(ns->HasFlag(kTaskHasTags));

  // A broken text, a wrong root element and a missing file all give null, and the count below
  // shows that none of them added a task.
  EXPECT_EQ(LoadQueueXml(dir.write("bad.xml", "<queue><item>")), nullptr);
  EXPECT_EQ(LoadQueueXml(dir.write("other.xml", "<list><item><file>/a</file></item></list>")), nullptr);
  EXPECT_EQ(LoadQueueXml(dir.file("missing.xml")), nullptr);
  EXPECT_EQ(GetTaskCount(), 3);
}

TEST_F(QueueFileTest, AFullPoolStopsLoading) {
  std::string text = "<queue>";
  // Ten more items than the 50 tasks the pool can hold.
  for (int i = 0; i < 60; ++i) text += "<item><file>/f" + std::to_string(i) + ".avi</file></item>";
  text += "</queue>";
  int boxes = 0;
  SetMessageBoxHandler([&](unsigned long, const std::string&, const std::string&, unsigned) {
    ++boxes;
    return IDOK;
  });
  LoadQueueXml(dir.write("big.xml", text));
  EXPECT_EQ(GetTaskCount(), 50);
  // Loading stops at the first task that does not fit. Going on would show a box for each of the
  // ten left over.
  EXPECT_EQ(boxes, 1);
}

TEST_F(QueueFileTest, AnUnwritableFolderFailsAndKeepsNothingHalfDone) {
  Add("/a.avi");
  EXPECT_EQ(SaveQueueXml(dir.file("no/such/folder/queue.xml").c_str()), -1);
  // The failure also leaves a text for the user in the last-error message, beside the result of
  // -1.
  EXPECT_FALSE(GetCoreLastError().empty());
}

// SIGKILL cannot be caught, so the process ends on the spot and no clean-up code gets to remove
// the temporary file. The path given to the hook is not needed.
void KillSelf(const std::string&) { raise(SIGKILL); }

// The writer dies after the new file is written and before it is renamed.
TEST_F(QueueFileTest, AWriterKilledBeforeTheRenameLeavesTheOldQueue) {
  std::string file = dir.file("queue.xml");
  Add("/old/one.avi");
  Add("/old/two.avi");
  ASSERT_EQ(SaveQueueXml(file.c_str()), 2);
  std::string old = ReadFile(file);
  // The child works on its own copy of the queue, so the task it adds does not appear in the
  // parent.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Add("/new/three.avi");
    // The hook is set in the child alone; the parent saves normally later in this test.
    SetQueueSaveHookForTesting(KillSelf);
    SaveQueueXml(file.c_str());
    // Reached only if the hook did not kill the process. The parent then sees a normal exit and
    // fails the check on the signal. _exit leaves without running the exit handlers inherited from
    // the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(file), old);
  // The complete new text was there, under another name.
  bool sawTemp = false;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind(".queue.xml.fqtmp-", 0) == 0)
      sawTemp = ReadFile(e.path().string()).find("/new/three.avi") != std::string::npos;
  // Finding the new task in the temporary file shows that the child got past writing, so the
  // unchanged queue file is not merely the result of an early death.
  EXPECT_TRUE(sawTemp);
  ClearQueue();
  LoadQueueXml(file);
  EXPECT_EQ(GetTaskCount(), 2);
  // The next save replaces the file as usual and removes what the killed
  // writer left behind.
  Add("/n.avi");
  // Two tasks loaded from the old file plus the one just added.
  EXPECT_EQ(SaveQueueXml(file.c_str()), 3);
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".fqtmp-"), std::string::npos) << e.path();
}

// A writer killed at any moment leaves either the old queue or the new one,
// never a broken or missing file.
TEST_F(QueueFileTest, AKilledWriterLeavesTheOldQueueWhole) {
  std::string file = dir.file("queue.xml");
  // Forty tasks stay below the pool limit of 50 and make a save long enough to be interrupted.
  for (int i = 0; i < 40; ++i) Add(("/old/" + std::to_string(i) + ".avi").c_str());
  ASSERT_EQ(SaveQueueXml(file.c_str()), 40);
  std::string old = ReadFile(file);

  // A fixed seed gives the same delays in each run, although the moment the child is hit still
  // varies.
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child keeps rewriting the queue with other content.
      ClearQueue();
      for (int i = 0; i < 40; ++i) AppendTask(NewTask(("/new/" + std::to_string(i) + ".mkv").c_str()));
      // The child never leaves this loop by itself; the parent's signal ends it.
      for (;;) SaveQueueXml(file.c_str());
    }
    // Waits between 200 and 3199 microseconds, so the kill can land before, during or after a
    // save.
    usleep(200 + rng() % 3000);
    kill(pid, SIGKILL);
    int status = 0;
    // The child must be gone before the file is read, or it could replace the file between the
    // checks.
    waitpid(pid, &status, 0);
    std::string now = ReadFile(file);
    ASSERT_FALSE(now.empty()) << "round " << round;
    bool isOld = now == old;
    // Tasks are written in order, so the last task together with the closing tag shows that the
    // new text is complete. Once a round has put the new queue in place, later rounds pass through
    // this test and no longer through the comparison with the old text.
    bool isNew = now.find("/new/39.mkv</file>") != std::string::npos && now.find("</queue>") != std::string::npos;
    EXPECT_TRUE(isOld || isNew) << "round " << round;
    // The tasks loaded in the previous round are still in memory; without clearing them the count
    // would exceed 40.
    ClearQueue();
    EXPECT_NE(LoadQueueXml(file), nullptr);
    EXPECT_EQ(GetTaskCount(), 40);
  }
}

}  // namespace
