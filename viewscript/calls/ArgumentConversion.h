// viewscript: a call's bound Python arguments turned into the host's values.
//
// The second step of a command call: each bound argument becomes a WeakValue by the strict rules
// of its value kind (wrap_commands.h), made in place in room of the call's own; a value refused
// raises TypeError (ValueError for a number out of its argument's range) naming the argument and
// what it expects, and a required argument not given is refused too.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "host/commands/VekStrongModule.h"
#include "viewscript/calls/ArgumentBinding.h"
#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

// The values of one call, each made in place in room of the call's own (on the stack for the usual
// few), and the pointers to them that the host takes (null: not given). The room is not cleared
// beforehand: only the values made are destroyed.
class ArgumentValues {
 public:
  explicit ArgumentValues(std::size_t count)
      : count_(count),
        heap_(count > kInlineArguments ? std::make_unique<Slot[]>(count) : nullptr),
        slots_(heap_ ? heap_.get() : inline_.data()),
        pointers_(count) {}
  ArgumentValues(const ArgumentValues&) = delete;
  ArgumentValues& operator=(const ArgumentValues&) = delete;
  ~ArgumentValues() {
    for (std::size_t i = 0; i < count_; ++i) {
      if (pointers_[i] != nullptr) pointers_[i]->~WeakValue();
    }
  }

  // Makes argument `index`'s value, once per index.
  template <typename Value>
  void Emplace(std::size_t index, Value&& value) {
    pointers_[index] = new (slots_[index].bytes) WeakValue(std::forward<Value>(value));
  }
  const WeakValue* const* Pointers() { return pointers_.data(); }

 private:
  struct Slot {
    alignas(WeakValue) unsigned char bytes[sizeof(WeakValue)];
  };

  std::size_t count_;
  std::array<Slot, kInlineArguments> inline_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::unique_ptr<Slot[]> heap_;
  Slot* slots_;
  ArgumentArray<const WeakValue*> pointers_;
};

// Converts every bound argument into `values` (none for an optional argument not given); false
// with an error set for a missing required one or a value its argument refuses.
bool ConvertArguments(const PreparedCommand& command, ArgumentArray<PyObject*>& bound,
                      ArgumentValues& values);

}  // namespace KeloViewScript
