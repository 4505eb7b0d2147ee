// Output naming and the overwrite policy on real files: what each policy
// does to an older file, and that nothing happens to it before the new
// output is put in place; backups never replace each other; the ask
// policy's prompts; folders and write tests; renaming by tags.
#include "jobfixture.h"

#include "core/engine/outputfile.h"
#include "core/prefs.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Check queues a new task on each call, so tasks_.Last() afterwards is the task that the check
// skipped or failed.
class OutputTest : public JobTest {
 protected:
  // An older output at name, and a task whose new output is written where
  // the plan says; the plan, or a failure.
  int Check(const std::string& path, OutputPlan* plan, bool last = false) {
    TaskItem* t = QueueAudio("src.wav", 1000);
    return CheckOutputFile(t, path.c_str(), last, plan);
  }
};

// Walks the two steps of the policy: CheckOutputFile decides and plans, CommitOutput carries it
// out. Between them the test plays the encoder by writing "new" where the plan says. The contents
// "old" and "new" show which file ended up under which name.
TEST_F(OutputTest, EachPolicyActsOnTheOlderFileOnlyWhenTheNewOutputIsPutInPlace) {
  struct Row {
    const char* name;
    int policy;
    int answer;  // of the OVERWRITE_CONFIRM prompt, for the ask policy
    int action;
    const char* backup;  // the older file's name after the commit; null: gone
  } rows[] = {
      {"overwrite", kPolicyReplace, 0, kOverwriteReplace, nullptr},
      {"rename", kPolicyRename, 0, kOverwriteRename, "movie_old.mp4"},
      {"skip", kPolicySkip, 0, kOverwriteSkip, nullptr},
      {"ask, yes", kPolicyAsk, kAnswerYes, kOverwriteReplace, nullptr},
      {"ask, no", kPolicyAsk, kAnswerNo, kOverwriteRename, "movie_old.mp4"},
      {"ask, cancel", kPolicyAsk, 2, kOverwriteSkip, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    SetPrefInt("overall.task.overwrite", row.policy);
    host::Answer(kNotifyYesNoCancel, {row.answer});
    const std::string movie = dir_.write("out/movie.mp4", "old");
    // The "rename" row leaves this backup behind. If it stayed, the "ask, no" row would get
    // movie_old-2.mp4 in place of the name it expects.
    RemoveFile(dir_.file("out/movie_old.mp4"));
    OutputPlan plan;
    // Passed as the last task, so the prompt about keeping the answer is not raised and one row's
    // answer does not carry over to the next.
    const int rc = Check(movie, &plan, true);
    EXPECT_EQ(ReadFile(movie), "old") << "the older file is untouched before the commit";
    if (row.action == kOverwriteSkip) {
      EXPECT_EQ(rc, -1);
      // A skip returns -1 just as a failure does; the task's state is what tells them apart.
      EXPECT_EQ(tasks_.Last()->state.load(), kTaskSkipping);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(plan.action, row.action);
    ASSERT_NE(plan.WriteName(), movie) << "the new output is written beside the older file";
    // The same folder keeps the final step a rename within one file system, not a copy.
    EXPECT_EQ(FolderOf(plan.WriteName()), FolderOf(movie));
    EXPECT_EQ(plan.WriteName().substr(plan.WriteName().size() - 4), ".mp4") << "it keeps the extension";
    EXPECT_FALSE(FileExist(plan.WriteName())) << "the write test leaves nothing behind";
    dir_.write("out/" + FileNameOf(plan.WriteName()), "new");
    ASSERT_TRUE(CommitOutput(plan));
    EXPECT_EQ(ReadFile(movie), "new");
    EXPECT_FALSE(FileExist(plan.WriteName()));
    if (row.backup) EXPECT_EQ(ReadFile(dir_.file(std::string("out/") + row.backup)), "old");
    else EXPECT_FALSE(FileExist(dir_.file("out/movie_old.mp4")));
  }
}

// The first commit moves "first" to movie_old.mp4. The second finds that name taken and moves
// "second" to movie_old-2.mp4, which leaves "third" under the real name.
TEST_F(OutputTest, RenamingTwiceInARowKeepsBothBackups) {
  SetPrefInt("overall.task.overwrite", kPolicyRename);
  const std::string movie = dir_.write("movie.mp4", "first");
  for (const char* next : {"second", "third"}) {
    OutputPlan plan;
    ASSERT_EQ(Check(movie, &plan), 0);
    dir_.write(FileNameOf(plan.WriteName()), next);
    ASSERT_TRUE(CommitOutput(plan));
  }
  EXPECT_EQ(ReadFile(movie), "third");
  EXPECT_EQ(ReadFile(dir_.file("movie_old.mp4")), "first");
  EXPECT_EQ(ReadFile(dir_.file("movie_old-2.mp4")), "second");
}

// The backup name is chosen when the plan is made, but an encoding may run for hours before the
// commit. A file that appears under the name in between must survive, so the commit has to look
// for a free name again.
TEST_F(OutputTest, ABackupNameTakenMeanwhileMovesTheOlderFileToTheNextFreeName) {
  SetPrefInt("overall.task.overwrite", kPolicyRename);
  const std::string movie = dir_.write("movie.mp4", "old");
  OutputPlan plan;
  ASSERT_EQ(Check(movie, &plan), 0);
  ASSERT_EQ(plan.backup, dir_.file("movie_old.mp4"));
  dir_.write("movie_old.mp4", "someone else's");
  dir_.write(FileNameOf(plan.WriteName()), "new");
  ASSERT_TRUE(CommitOutput(plan));
  EXPECT_EQ(ReadFile(dir_.file("movie_old.mp4")), "someone else's");
  EXPECT_EQ(ReadFile(dir_.file("movie_old-2.mp4")), "old");
  EXPECT_EQ(ReadFile(movie), "new");
}

// The suffix goes before the last extension, and no number is added as long as the name is free.
TEST_F(OutputTest, BackupNames) {
  struct Row {
    const char* path;
    const char* backup;
  } rows[] = {
      {"/v/movie.mp4", "/v/movie_old.mp4"},
      {"/v.d/movie", "/v.d/movie_old"},  // a dot of the folder is no extension
      {"/v/.hidden", "/v/.hidden_old"},   // nor one that starts the name
      {"/v/a.b.mkv", "/v/a.b_old.mkv"},
  };
  for (const Row& row : rows) EXPECT_EQ(FreeBackupName(row.path, "_old"), row.backup) << row.path;
}

TEST_F(OutputTest, TheAskedAnswerIsKeptForTheRunOnlyWhenTheUserSaysSo) {
  SetPrefInt("overall.task.overwrite", kPolicyAsk);
  const std::string a = dir_.write("a.mp4", "old"), b = dir_.write("b.mp4", "old");
  // No to the first prompt means rename, and the confirmation on the next line makes that answer
  // hold for the files that follow.
  host::Answer(kNotifyYesNoCancel, {kAnswerNo});
  host::Answer(kNotifyYesNo, {kAnswerConfirmed});
  EXPECT_EQ(ResolveOverwrite(a.c_str(), false), kOverwriteRename);
  EXPECT_EQ(ResolveOverwrite(b.c_str(), false), kOverwriteRename);
  // Both files were resolved to a rename, yet the prompt was raised once.
  EXPECT_EQ(host::Calls(kNotifyYesNoCancel).size(), 1u) << "the second file takes the kept answer";
  EXPECT_NE(host::Texts(kNotifyYesNoCancel).find(a), std::string::npos);

  // The last task of the queue is never asked whether to keep the answer.
  g_queue.overwriteAnswer = 0;
  // Installing again also empties the records and scripts, so the counts below start from zero.
  host::Install();
  host::Answer(kNotifyYesNoCancel, {kAnswerYes});
  EXPECT_EQ(ResolveOverwrite(a.c_str(), true), kOverwriteReplace);
  EXPECT_TRUE(host::Calls(kNotifyYesNo).empty());
  EXPECT_EQ(g_queue.overwriteAnswer.load(), 0);
}

// Goes from device names, through folders that can be made, to paths that cannot be used.
TEST_F(OutputTest, FoldersAndWriteTests) {
  OutputPlan plan;
  for (const char* device : {"NUL", "/dev/null"}) {
    EXPECT_EQ(Check(device, &plan), 0) << device;
    // A device is written directly. A side name with a rename at the end would put a plain file in
    // its place.
    EXPECT_EQ(plan.WriteName(), device);
  }
  struct stat st;
  // The write test must not have removed or replaced the device, which it could do when the tests
  // run as root.
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A missing folder is made, when allowed.
  EXPECT_EQ(Check(dir_.file("new/deeper/out.mp3"), &plan), 0);
  EXPECT_TRUE(IsDirectory(dir_.file("new/deeper")));
  // The same kind of missing folder is now an error, since making it is turned off.
  SetPrefInt("overall.task.autoCreateDir", 0);
  EXPECT_EQ(Check(dir_.file("none/out.mp3"), &plan), -1);
  EXPECT_EQ(tasks_.Last()->state.load(), kTaskError);
  SetPrefInt("overall.task.autoCreateDir", 1);

  // A folder that cannot be made, and a name that cannot be written: the
  // task is failed and the reason logged.
  dir_.write("plain", "a file, not a folder");
  // No folder can be made below a plain file. In the next check that file stands where the
  // output's own folder should be, so it is the write that fails.
  EXPECT_EQ(Check(dir_.file("plain/sub/out.mp3"), &plan), -1);
  EXPECT_EQ(tasks_.Last()->state.load(), kTaskError);
  EXPECT_EQ(Check(dir_.file("plain/out.mp3"), &plan), -1);
  EXPECT_EQ(tasks_.Last()->state.load(), kTaskError);
  // The three kinds of message are joined, so the test does not depend on which of them carries
  // the reason.
  const std::string log = host::Texts(kNotifyLog) + host::Texts(kNotifyAlert) + host::Texts(kNotifyConsole);
  EXPECT_NE(log.find("cannot be created"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot be written"), std::string::npos) << log;
}

class RenameTest : public OutputTest {
 protected:
  // Each call writes song.mp3 again with the content "source", so a test can queue it after an
  // earlier move or copy.
  TaskItem* Tagged(const char* artist, const char* title) {
    TaskItem* t = QueueAudio("song.mp3", 1000);
    ReplaceString(&t->artist, artist);
    ReplaceString(&t->title, title);
    t->SetFlag(kTaskHasTags);
    return t;
  }
};

TEST_F(RenameTest, CopyAndMoveToTheNameOfTheTags) {
  SetPrefString("overall.task.destdir", (dir_.path() + "/lib/").c_str());
  TaskItem* t = Tagged("Band", "Song");
  SetPrefInt("overall.task.renameCopy", 1);
  ASSERT_EQ(RenameByTags(t), 0);
  // The tags give the name, the source gives the extension, and the missing lib folder is made on
  // the way.
  EXPECT_EQ(ReadFile(dir_.file("lib/Band - Song.mp3")), "source");
  EXPECT_TRUE(FileExist(dir_.file("song.mp3")));
  EXPECT_EQ(g_coreContext.outputFiles.load(), 1);

  // Moving onto the earlier copy under the rename policy keeps it.
  SetPrefInt("overall.task.renameCopy", 0);
  SetPrefInt("overall.task.overwrite", kPolicyRename);
  // Different content from the first copy, so that the two can be told apart under their names
  // below.
  dir_.write("song.mp3", "moved");
  ASSERT_EQ(RenameByTags(t), 0);
  EXPECT_FALSE(FileExist(dir_.file("song.mp3")));
  EXPECT_EQ(ReadFile(dir_.file("lib/Band - Song.mp3")), "moved");
  EXPECT_EQ(ReadFile(dir_.file("lib/Band - Song_old.mp3")), "source");
  // The task follows its file: the old path no longer exists after the move.
  EXPECT_EQ(std::string(t->source), dir_.file("lib/Band - Song.mp3"));
}

// Separators and ".." are taken out of the values before they form a name: "../../.." leaves
// nothing, which gives " - passwd.mp3", and "x/../../y" becomes "xy". Backslashes count as
// separators too.
TEST_F(RenameTest, TagValuesNeverLeadOutOfTheOutputFolder) {
  SetPrefString("overall.task.destdir", (dir_.path() + "/lib/").c_str());
  SetPrefInt("overall.task.renameCopy", 1);
  struct Row {
    const char* artist;
    const char* title;
    const char* file;
  } rows[] = {
      {"../../..", "passwd", "lib/ - passwd.mp3"},
      {"/etc", "x/../../y", "lib/etc - xy.mp3"},
      {"a\\..\\b", "c", "lib/ab - c.mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.artist);
    ASSERT_EQ(RenameByTags(Tagged(row.artist, row.title)), 0);
    EXPECT_EQ(ReadFile(dir_.file(row.file)), "source");
  }
  std::string listing;
  RunShell("find " + ShellQuote(dir_.path()) + " -type f | sort", &listing);
  // Comparing the whole listing also catches a stray file or folder level inside the test folder,
  // which looking for the expected names would miss.
  EXPECT_EQ(listing, dir_.file("lib/ - passwd.mp3") + "\n" + dir_.file("lib/ab - c.mp3") + "\n" +
                         dir_.file("lib/etc - xy.mp3") + "\n" + dir_.file("song.mp3") + "\n");
}

TEST_F(RenameTest, NothingToDoAndAMissingSource) {
  SetPrefString("overall.task.destdir", (dir_.path() + "/").c_str());
  // Without a variable the name comes out as song.mp3 in the source's own folder, so there is
  // nothing to move.
  SetPrefString("overall.tagging.fileNameFormat", "song");
  TaskItem* t = Tagged("A", "B");
  EXPECT_EQ(RenameByTags(t), 0);
  EXPECT_EQ(t->state.load(), kTaskSkipping) << "the name is the source's own";
  SetPrefString("overall.tagging.fileNameFormat", "");
  EXPECT_EQ(RenameByTags(t), 0);
  // Gives B.mp3, a name other than the source's, so the call gets past the case above and finds
  // that the source is missing.
  SetPrefString("overall.tagging.fileNameFormat", "$(Title)");
  RemoveFile(t->source);
  EXPECT_EQ(RenameByTags(t), -1);
  EXPECT_EQ(t->error.load(), kErrSourceMissing);
  EXPECT_EQ(t->state.load(), kTaskError);
}

}  // namespace
