// The table that maps window handles to the objects of the front end's
// window classes: pairs sorted by handle, searched from the pair last found.
// Dialogs may run on any thread (prompts run modally on workers), so every
// operation takes the table's lock; the window and dialog procedures use
// the object-level calls, which never hand out a pair that another thread
// could move.
#pragma once

#include "platform/ui/uitypes.h"

#include <mutex>

class CWindow;

struct MatchPair {
  HWND handle;
  CWindow* object;
};

class CMatchTable {
 public:
  CMatchTable() = default;
  virtual ~CMatchTable();
  CMatchTable(const CMatchTable&) = delete;
  CMatchTable& operator=(const CMatchTable&) = delete;

  // Called before every removal.
  virtual void OnRemove() {}

  // Inserts (handle, null) before the first pair whose handle is not below
  // it and returns the new pair for the caller to fill; null when the array
  // cannot grow (the table then stays as it was).
  MatchPair* Insert(HWND handle);
  // The pair of the handle or null; searched linearly from the cursor
  // towards the handle. A found pair becomes the cursor.
  MatchPair* Find(HWND handle);
  MatchPair* FindForClose(HWND handle);
  // Removes the pair at the cursor. Returns 1.
  int Remove();
  void RemoveAll();

  // Lookup, registration and removal in one step under the lock.
  CWindow* FindObject(HWND handle);
  bool InsertObject(HWND handle, CWindow* object);
  // Removes the pair of the handle when it names the object (any object
  // when null); false when there is no such pair.
  bool RemoveHandle(HWND handle, CWindow* object = nullptr);

  int Count() const { return count_; }
  int Cursor() const { return cursor_; }
  int Capacity() const { return capacity_; }
  const MatchPair* At(int i) const { return i >= 0 && i < count_ ? &pairs_[i] : nullptr; }
  // Makes the next growth of the array fail (tests).
  void FailNextGrowthForTesting() { failNextGrowth_ = true; }

 private:
  bool Reallocate(int pairs);

  std::recursive_mutex mu_;
  MatchPair* pairs_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  int cursor_ = 0;
  bool failNextGrowth_ = false;
};

extern CMatchTable g_matchTable;
