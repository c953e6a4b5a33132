// viewscript: the viewer lock taken from Python code, without deadlock against the interpreter
// lock.
//
// Every command call, every `viewer` function and every reading of the view for a picture holds
// the viewer lock (KeloCore::ViewerLock) while it touches viewer state. Those run with the
// interpreter lock (GIL) held, and the holder of the viewer lock may need the GIL again (an
// allocation that runs a collection runs Python code). So no thread ever waits for the viewer lock
// while it holds the GIL: it tries the lock first, and only when another thread has it lets go of
// the GIL, waits, and takes the GIL back. The uncontended call so costs one try of a mutex.
//
// Header only: the rendering library (RenderingLibrary.h), a library of its own, uses it too.
#pragma once

#include <Python.h>

#include <utility>

#include "host/viewer/ViewerCore.h"

namespace KeloViewScript {

// The viewer lock for the calling thread, which holds the GIL (and holds it again on return).
// Throws as KeloCore::LockViewer(); the GIL is held on return either way.
inline KeloCore::ViewerLock HoldViewer() {
  KeloCore::ViewerLock lock(std::try_to_lock);
  if (lock.OwnsLock()) return lock;
  PyThreadState* const state = PyEval_SaveThread();
  try {
    lock = KeloCore::LockViewer();
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
  PyEval_RestoreThread(state);
  return lock;
}

// What `read` returns, run under the viewer lock (HoldViewer()).
template <typename Read>
auto UnderViewerLock(Read&& read) {
  const KeloCore::ViewerLock lock = HoldViewer();
  return std::forward<Read>(read)();
}

}  // namespace KeloViewScript
