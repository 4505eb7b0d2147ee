// Ownership of one back end (a source or an encoder) by a record that does
// not know the back end's class: the object is deleted through the virtual
// destructor of the CEncoder root, and the pointer to its own class is kept
// beside it for the callers.
//
// The conversion to the root needs the complete class, so a back end is
// handed over where its class is known (the factories' callers); the record
// that holds the owner only needs core/encoder.h. The object is let go by
// assigning another one or nullptr, never by deleting what get() returns.
// Not thread-safe: the record's owner thread sets and resets it.
#pragma once

#include "core/encoder.h"

#include <cstddef>
#include <memory>

template <class T>
class BackEndPtr {
 public:
  BackEndPtr() = default;
  ~BackEndPtr() { delete root_; }
  BackEndPtr(const BackEndPtr&) = delete;
  BackEndPtr& operator=(const BackEndPtr&) = delete;

  // Takes the object; the one held before is deleted.
  template <class U>
  BackEndPtr& operator=(std::unique_ptr<U> p) {
    Take(p.release());
    return *this;
  }
  // Takes ownership of a bare pointer as a factory returns it.
  template <class U>
  BackEndPtr& operator=(U* p) {
    Take(p);
    return *this;
  }
  BackEndPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  void reset() {
    CEncoder* old = root_;
    obj_ = nullptr;
    root_ = nullptr;
    delete old;
  }

  T* get() const { return obj_; }
  // The object as its root class, for what every back end shares.
  CEncoder* root() const { return root_; }
  T* operator->() const { return obj_; }
  operator T*() const { return obj_; }

 private:
  template <class U>
  void Take(U* p) {
    if (p && static_cast<T*>(p) == obj_) return;
    CEncoder* old = root_;
    obj_ = p;
    root_ = p;
    delete old;
  }
  T* obj_ = nullptr;
  CEncoder* root_ = nullptr;
};
