#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/text.h"

#include "testsupport.h"

#include <gtest/gtest.h>

TEST(Files, HelpersOnRealFiles) {
  TempDir dir;
  std::string f = dir.write("a b/c.txt", std::string(3000, 'x'));
  EXPECT_TRUE(FileExist(f));
  EXPECT_FALSE(IsDirectory(f));
  EXPECT_TRUE(IsDirectory(dir.file("a b")));
  EXPECT_EQ(GetFileBytes(f), 3000);
  EXPECT_EQ(GetFileKB(f), 2);
  EXPECT_EQ(GetFileBytes(dir.file("none")), -1);
  EXPECT_TRUE(MakeDir(dir.file("x/y/z")));
  EXPECT_TRUE(IsDirectory(dir.file("x/y/z")));
  std::string text;
  ASSERT_TRUE(LoadTextFile(f, text));
  EXPECT_EQ(text.size(), 3000u);
  ASSERT_TRUE(SaveTextFile(f, "new"));
  ASSERT_TRUE(LoadTextFile(f, text));
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(RemoveFile(f));
  EXPECT_FALSE(FileExist(f));
  EXPECT_FALSE(LoadTextFile(f, text));
  EXPECT_FALSE(SaveTextFile(dir.file("none/f.txt"), "x"));
}

TEST(Files, PathKinds) {
  struct Case {
    const char* path;
    bool network, capture;
  } cases[] = {
      {"http://host/a.mp4", true, false}, {"/home/a.mp4", false, false}, {"dshow://video=cam", true, true},
      {"C:\\a.avi", false, false},        {nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNetworkPath(c.path), c.network) << (c.path ? c.path : "null");
    EXPECT_EQ(IsCapDevicePath(c.path), c.capture) << (c.path ? c.path : "null");
  }
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(FileNameOf("C:\\a\\b.wav"), "b.wav");
  EXPECT_EQ(FolderOf("/x/y/b.wav"), "/x/y/");
  EXPECT_EQ(GetAppPath().back(), '/');
}

TEST(MessageBox, AnswersFollowAssume) {
  struct Case {
    int assume;
    unsigned style;
    int answer;
  } cases[] = {
      {0, MB_YESNO, IDYES},       {2, MB_YESNO, IDNO},         {0, MB_YESNO | MB_DEFBUTTON2, IDNO},
      {3, MB_YESNOCANCEL, IDCANCEL}, {1, MB_OKCANCEL, IDOK},    {3, MB_OKCANCEL, IDCANCEL},
      {2, MB_OK, IDOK},
  };
  for (const Case& c : cases) {
    SetAssumeAnswer(c.assume);
    EXPECT_EQ(MessageBoxText(0, "question", "title", c.style), c.answer) << c.assume << " " << c.style;
  }
  SetAssumeAnswer(0);
}

TEST(Text, NumberHelpers) {
  int v[4] = {0};
  EXPECT_EQ(ParseIntTokens("640x480, -3", v, 4), 3);
  EXPECT_EQ(v[0], 640);
  EXPECT_EQ(v[1], 480);
  EXPECT_EQ(v[2], -3);
  EXPECT_EQ(hex2int("0x1F"), 31u);
  EXPECT_EQ(hex2int("ffz"), 255u);
  EXPECT_EQ(Int2TimeStr(3725), "1:02:05");
  EXPECT_EQ(Int2TimeStr(65), "1:05");
  EXPECT_EQ(strncmp2("ABCx", "abcy", 3), 0);
  EXPECT_NE(strncmp2("ABCx", "abcy", 4), 0);
  EXPECT_EQ(ParseInt64("  5000000000x"), 5000000000LL);
}
