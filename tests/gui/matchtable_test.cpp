// The handle-to-object table: sorted insertion, search from the cursor,
// removal and the sizes the array takes.
#include "gui/matchtable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// Counts the removal hook, which shows that Remove and RemoveAll both call it for the pairs they
// drop.
struct CountingTable : CMatchTable {
  int removals = 0;
  void OnRemove() override { ++removals; }
};

// Makes a distinct pointer out of a number; the tests compare it and must not dereference it.
CWindow* Obj(uintptr_t v) { return reinterpret_cast<CWindow*>(v); }

TEST(MatchTable, InsertKeepsHandlesSortedAndSetsTheCursor) {
  CountingTable t;
  // The order covers an empty table, the front (10), the middle (20), the end (40) and the front
  // again (5).
  for (HWND h : {30u, 10u, 20u, 40u, 5u}) {
    MatchPair* p = t.Insert(h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->handle, h);
    EXPECT_EQ(p->object, nullptr);
    p->object = Obj(h * 100);
    EXPECT_EQ(t.At(t.Cursor())->handle, h);
  }
  std::vector<HWND> order;
  for (int i = 0; i < t.Count(); ++i) order.push_back(t.At(i)->handle);
  EXPECT_EQ(order, (std::vector<HWND>{5, 10, 20, 30, 40}));
}

TEST(MatchTable, FindSearchesFromTheCursorBothWays) {
  CMatchTable t;
  for (HWND h = 1; h <= 9; ++h) t.Insert(h * 10)->object = Obj(h);
  // The order of the cases matters, since each search starts where the last hit left the cursor.
  // From 50 the table is searched down to 10 and up to 90; the three misses fall between, below
  // and above the handles, and 20 and 80 then go both ways again.
  struct Case {
    HWND find;
    bool found;
  } cases[] = {{50, true}, {10, true}, {90, true}, {55, false}, {5, false}, {95, false}, {20, true}, {80, true}};
  for (auto c : cases) {
    int before = t.Cursor();
    MatchPair* p = t.Find(c.find);
    EXPECT_EQ(p != nullptr, c.found) << c.find;
    if (p) {
      EXPECT_EQ(p->object, Obj(c.find / 10));
      EXPECT_EQ(t.At(t.Cursor())->handle, c.find);
    } else {
      EXPECT_EQ(t.Cursor(), before);  // a miss leaves the cursor
    }
  }
  CMatchTable empty;
  EXPECT_EQ(empty.Find(1), nullptr);
}

TEST(MatchTable, RemoveAtTheCursorAndTheLastIndex) {
  CountingTable t;
  for (HWND h : {1u, 2u, 3u}) t.Insert(h);
  // FindForClose puts the cursor on the pair, and Remove takes no handle but drops the pair at the
  // cursor, so the two belong together.
  ASSERT_NE(t.FindForClose(2), nullptr);
  EXPECT_EQ(t.Remove(), 1);
  EXPECT_EQ(t.Count(), 2);
  EXPECT_EQ(t.At(1)->handle, 3u);
  ASSERT_NE(t.FindForClose(3), nullptr);
  EXPECT_EQ(t.Cursor(), 1);
  t.Remove();
  EXPECT_EQ(t.Cursor(), 0);  // the cursor was the last index: back by one
  EXPECT_EQ(t.At(0)->handle, 1u);
  EXPECT_EQ(t.FindForClose(3), nullptr);
  EXPECT_EQ(t.removals, 2);
}

TEST(MatchTable, ArrayGrowsInSixteensAndShrinksExactly) {
  CMatchTable t;
  for (HWND h = 1; h <= 17; ++h) {
    t.Insert(h);
    // Rounds the count up to a multiple of 16: 16 pairs give 16, the 17th gives 32.
    int expect = (t.Count() + 15) / 16 * 16;
    EXPECT_EQ(t.Capacity(), expect) << h;
  }
  t.FindForClose(17);
  t.Remove();
  // Removing one of 17 pairs takes the capacity from 32 to 16, the next removal to 15: it follows
  // the count and is not rounded.
  EXPECT_EQ(t.Capacity(), 16);
  t.FindForClose(1);
  t.Remove();
  EXPECT_EQ(t.Capacity(), 15);
  for (HWND h = 2; h <= 16; ++h) {
    t.FindForClose(h);
    t.Remove();
  }
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Capacity(), 0);
}

TEST(MatchTable, FailedGrowthKeepsEveryRegisteredWindow) {
  CMatchTable t;
  for (HWND h = 1; h <= 16; ++h) t.Insert(h)->object = Obj(h);
  // Sixteen pairs fill the array, so the next insertion has to grow it and meets the failure.
  t.FailNextGrowthForTesting();
  EXPECT_EQ(t.Insert(99), nullptr);
  EXPECT_EQ(t.Count(), 16);
  for (HWND h = 1; h <= 16; ++h) ASSERT_NE(t.Find(h), nullptr) << h;
  // The forced failure holds for one growth, so the same insertion now succeeds.
  EXPECT_NE(t.Insert(99), nullptr);
}

TEST(MatchTable, RemoveAllCallsTheHookForEveryPair) {
  CountingTable t;
  for (HWND h = 1; h <= 5; ++h) t.Insert(h);
  t.RemoveAll();
  EXPECT_EQ(t.removals, 5);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Cursor(), 0);
  EXPECT_EQ(t.Find(1), nullptr);
}

TEST(MatchTable, RandomOpenAndCloseAgainstAMap) {
  CMatchTable t;
  std::map<HWND, CWindow*> model;
  // The fixed seed repeats the same sequence in each run.
  std::mt19937 rng(12345);
  HWND next = 0x10000;
  std::vector<HWND> live;
  for (int step = 0; step < 4000; ++step) {
    int op = static_cast<int>(rng() % 3);
    if (op == 0 || live.empty()) {
      // New handles mostly grow, as the layer gives them out.
      HWND h = (rng() % 8 == 0 && next > 0x10100) ? next - (rng() % 0x100) * 4 - 2 : (next += 4);
      // Going back by a multiple of four plus 2 lands between the growing handles, so a repeat can
      // only come from an earlier step back.
      if (model.count(h)) continue;
      t.Insert(h)->object = Obj(h);
      model[h] = Obj(h);
      live.push_back(h);
    } else if (op == 1) {
      size_t k = rng() % live.size();
      HWND h = live[k];
      ASSERT_NE(t.FindForClose(h), nullptr);
      t.Remove();
      model.erase(h);
      live.erase(live.begin() + static_cast<long>(k));
    } else {
      // Live handles are all even, so adding 1 gives a handle that is sure to be missing.
      HWND h = live[rng() % live.size()] + ((rng() % 4 == 0) ? 1 : 0);
      MatchPair* p = t.Find(h);
      auto it = model.find(h);
      ASSERT_EQ(p != nullptr, it != model.end()) << h;
      if (p) {
        ASSERT_EQ(p->object, it->second);
      }
    }
    ASSERT_EQ(t.Count(), static_cast<int>(model.size()));
  }
}

}  // namespace
