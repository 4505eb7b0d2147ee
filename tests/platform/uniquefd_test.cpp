// The descriptor holder: a descriptor has one owner, which closes it.
#include "platform/uniquefd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing; it tells that the number
// is open, not which file it stands for.
bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhenItGoesAndWhenItTakesAnother) {
  int r = -1, w = -1;
  ASSERT_TRUE(MakePipe(&r, &w, 0));
  {
    // The inner block ends a's life before the last check, while r and w keep the bare numbers to
    // test.
    UniqueFd a(r);
    EXPECT_TRUE(a);
    EXPECT_EQ(a.get(), r);
    a.reset(w);
    EXPECT_FALSE(IsOpen(r)) << "the first descriptor is closed when another is taken";
    EXPECT_TRUE(IsOpen(w));
  }
  EXPECT_FALSE(IsOpen(w)) << "the holder closes its descriptor as it goes";
}

TEST(UniqueFd, MovingHandsTheDescriptorOver) {
  int r = -1, w = -1;
  ASSERT_TRUE(MakePipe(&r, &w, 0));
  UniqueFd a(r), b(w);
  UniqueFd c(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(c.get(), r);
  c = std::move(b);
  EXPECT_FALSE(IsOpen(r)) << "the target's old descriptor is closed";
  EXPECT_EQ(c.get(), w);
  EXPECT_EQ(b.get(), -1);
  int kept = c.release();
  EXPECT_EQ(kept, w);
  EXPECT_FALSE(c);
  EXPECT_TRUE(IsOpen(w)) << "a released descriptor stays open";
  // After release no holder owns the write end, so the test closes it itself.
  close(kept);
}

TEST(UniqueFd, PutClosesTheHeldDescriptorForTheNewOne) {
  UniqueFd r, w;
  ASSERT_TRUE(MakePipe(r.put(), w.put(), 0));
  const int oldRead = r.get();
  ASSERT_TRUE(IsOpen(oldRead));
  ASSERT_TRUE(MakePipe(r.put(), w.put(), 0));
  EXPECT_TRUE(IsOpen(r.get()));
  EXPECT_TRUE(r.get() == oldRead || !IsOpen(oldRead)) << "the old read end is closed, or its number reused";
  // The numbers may be reused, so a byte sent through shows that both holders have the ends of one
  // working pipe.
  ASSERT_EQ(write(w.get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(r.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

}  // namespace
