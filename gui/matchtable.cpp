/*
 * Keeps a sorted array of pairs and a cursor that lookups leave on the pair they found and removal
 * then acts on. The object-level calls hold the lock over both steps; it is recursive because they
 * call methods that lock again.
 */
#include "gui/matchtable.h"

#include <cstdlib>

CMatchTable g_matchTable;

CMatchTable::~CMatchTable() { free(pairs_); }

bool CMatchTable::Reallocate(int pairs) {
  if (pairs == 0) {
    free(pairs_);
    pairs_ = nullptr;
    capacity_ = 0;
    return true;
  }
  if (failNextGrowth_ && pairs > capacity_) {
    failNextGrowth_ = false;
    return false;
  }
  // A failed realloc leaves the old block valid, so the members change only after success.
  void* p = realloc(pairs_, static_cast<size_t>(pairs) * sizeof(MatchPair));
  if (!p) return false;
  pairs_ = static_cast<MatchPair*>(p);
  capacity_ = pairs;
  return true;
}

MatchPair* CMatchTable::Insert(HWND handle) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  int at = 0;
  while (at < count_ && pairs_[at].handle < handle) ++at;
  // Rounds up to a multiple of 16: 15 pairs plus the new one need 16, 16 plus one need 32.
  int needed = (count_ + 1 + 15) / 16 * 16;
  // A failed growth keeps every registered window; only the new one fails.
  if (!Reallocate(needed)) return nullptr;
  // Moves from the end down so that no pair is overwritten before it is copied.
  for (int i = count_; i > at; --i) pairs_[i] = pairs_[i - 1];
  pairs_[at] = MatchPair{handle, nullptr};
  ++count_;
  cursor_ = at;
  return &pairs_[at];
}

MatchPair* CMatchTable::Find(HWND handle) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  if (count_ == 0) return nullptr;
  if (cursor_ < 0 || cursor_ >= count_) cursor_ = count_ - 1;
  int i = cursor_;
  if (handle < pairs_[i].handle) {
    while (i > 0 && pairs_[i].handle > handle) --i;
  } else {
    while (i < count_ - 1 && pairs_[i].handle < handle) ++i;
  }
  // The walk stops at the handle or just past its place: with 10, 20, 30 and the cursor on 30, a
  // search for 15 stops at 10 and returns null, leaving the cursor alone.
  if (pairs_[i].handle != handle) return nullptr;
  cursor_ = i;
  return &pairs_[i];
}

MatchPair* CMatchTable::FindForClose(HWND handle) { return Find(handle); }

int CMatchTable::Remove() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  OnRemove();
  if (count_ == 0) return 1;
  if (cursor_ < 0 || cursor_ >= count_) cursor_ = count_ - 1;
  for (int i = cursor_; i < count_ - 1; ++i) pairs_[i] = pairs_[i + 1];
  --count_;
  // After the last pair goes, the cursor steps back to the new last one.
  if (cursor_ == count_ && cursor_ > 0) --cursor_;
  // Shrinking never fails in a way that loses pairs: a failed shrink keeps
  // the larger block.
  Reallocate(count_);
  return 1;
}

void CMatchTable::RemoveAll() {
  std::lock_guard<std::recursive_mutex> g(mu_);
  for (int i = 0; i < count_; ++i) OnRemove();
  free(pairs_);
  pairs_ = nullptr;
  count_ = capacity_ = cursor_ = 0;
}

CWindow* CMatchTable::FindObject(HWND handle) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  MatchPair* p = Find(handle);
  return p ? p->object : nullptr;
}

bool CMatchTable::InsertObject(HWND handle, CWindow* object) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  MatchPair* p = Insert(handle);
  if (!p) return false;
  p->object = object;
  return true;
}

bool CMatchTable::RemoveHandle(HWND handle, CWindow* object) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  MatchPair* p = FindForClose(handle);
  if (!p || (object && p->object != object)) return false;
  // Removes the right pair only because the lookup above left the cursor on it.
  Remove();
  return true;
}
