// The queue runner's arithmetic: the shared folder of a run's sources and
// the source sizes it counts.
#include "core/engine/queuerunner.h"

#include <gtest/gtest.h>

namespace {

// The length takes in the separator that ends the shared folder: "/media/video/" is 13 characters
// and "C:\video\" is 9. It ends at a separator even where the names agree further, so clip1 and
// clip2 share only "/m/". One stream anywhere in the list makes it 0.
TEST(QueueRunner, TheFolderTheSourcesShare) {
  struct Row {
    const char* name;
    std::vector<std::string> sources;
    int length;
  } rows[] = {
      {"two folders of one drive", {"C:\\video\\a\\x.avi", "C:\\video\\b\\y.avi"}, 9},
      {"two folders", {"/media/video/a/x.avi", "/media/video/b/y.avi"}, 13},
      {"one folder", {"/media/video/x.avi", "/media/video/y.avi"}, 13},
      {"names that share more than the folder", {"/m/clip1.avi", "/m/clip2.avi"}, 3},
      {"only the root", {"/a/x.avi", "/b/y.avi"}, 1},
      {"a stream first", {"http://host/a.mp4", "/m/x.avi"}, 0},
      {"a stream later", {"/m/x.avi", "/m/y.avi", "http://host/a.mp4"}, 0},
      {"one source", {"/media/video/x.avi"}, 13},
      {"a bare name", {"x.avi", "y.avi"}, 0},
      {"none", {}, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(CommonFolderLength(row.sources), row.length) << row.name;
}

// Whole megabytes are kb / 1024, so 1572864 gives 1536. A size under one megabyte, zero included,
// counts as 1, while -1 gives 0.
TEST(QueueRunner, SourceSizesInMegabytes) {
  struct Row {
    int kb;
    int mb;
  } rows[] = {{100, 1}, {3072, 3}, {1572864, 1536}, {0, 1}, {1023, 1}, {-1, 0}};
  for (const Row& row : rows) EXPECT_EQ(SourceMB(row.kb), row.mb) << row.kb;
}

}  // namespace
