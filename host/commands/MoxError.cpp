// Command host: MoxError reference counting.
#include "host/commands/MoxError.h"

MoxBaseUnknown::~MoxBaseUnknown() = default;
IDispatch::~IDispatch() = default;

MoxError* MoxError::Create(std::string message) { return new MoxError(std::move(message)); }
MoxError::MoxError(std::string message) : message_(std::move(message)) {}
MoxError::~MoxError() = default;

unsigned long MoxError::AddRef() { return ++references_; }

// The count starts at 1, so a single Release after Create deletes the object. `left` is a local
// copy because references_ is gone after `delete this`.
unsigned long MoxError::Release() {
  const unsigned long left = --references_;
  if (left == 0) delete this;
  return left;
}
