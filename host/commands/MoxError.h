// Command host: MoxError, the host's own error object, thrown by pointer.
//
// A MoxError is reference counted in the manner of a dispatch interface: whoever catches the
// pointer owns one reference and lets go of it with Release(). Commands may throw one; the
// property accessors pass it on as the same pointer.
#pragma once

#include <atomic>
#include <string>

#include "kelo/commands/Export.h"

class VEK_COMMANDS_EXPORT MoxBaseUnknown {
 public:
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;

 protected:
  virtual ~MoxBaseUnknown();
};

class VEK_COMMANDS_EXPORT IDispatch : public MoxBaseUnknown {
 protected:
  ~IDispatch() override;
};

class VEK_COMMANDS_EXPORT MoxError final : public IDispatch {
 public:
  // A new error holding one reference, owned by whoever catches it.
  static MoxError* Create(std::string message);

  unsigned long AddRef() override;
  unsigned long Release() override;
  const std::string& GetMessage() const { return message_; }

 private:
  explicit MoxError(std::string message);
  ~MoxError() override;

  std::string message_;
  std::atomic<unsigned long> references_{1};
};
