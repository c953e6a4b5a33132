// viewscript: a call's Python arguments put at the command's argument indices.
//
// The first step of a command call: the positional arguments and the keywords of a vectorcall
// are bound to argument indices (by the interned names first), refusing too many, unknown and
// doubled ones with a TypeError naming them. Nothing is converted yet.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "viewscript/calls/CommandTable.h"

namespace KeloViewScript {

// Per-call room for one entry per argument: on the stack for the usual few, on the heap beyond.
// Each call has its own, so a call made while another converts its arguments (from an int
// subclass's own __eq__, say) shares nothing with it.
constexpr std::size_t kInlineArguments = 8;

template <typename T>
class ArgumentArray {
 public:
  // Entries start empty (null, nullopt); of the inline room only as many as the call needs are
  // cleared, since clearing all of it costs a zero-argument call a fifth of its time.
  explicit ArgumentArray(std::size_t count)
      : heap_(count > kInlineArguments ? count : 0),
        data_(count > kInlineArguments ? heap_.data() : inline_.data()) {
    if (count <= kInlineArguments) std::fill_n(inline_.begin(), count, T());
  }
  ArgumentArray(const ArgumentArray&) = delete;
  ArgumentArray& operator=(const ArgumentArray&) = delete;
  ~ArgumentArray() = default;

  T& operator[](std::size_t index) { return data_[index]; }
  T* data() { return data_; }

 private:
  std::array<T, kInlineArguments> inline_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::vector<T> heap_;
  T* data_;
};

// Raises the TypeError for `given` positional arguments, more than the command takes; false.
bool RefuseExtraArguments(const PreparedCommand& command, std::size_t given);

// More positional arguments than the command takes: false with a TypeError set. Inline, as every
// step's check on the way of a call that goes well.
inline bool CheckArity(const PreparedCommand& command, std::size_t given) {
  return given <= command.arguments.size() || RefuseExtraArguments(command, given);
}

// Puts the positional and keyword arguments of a call at their argument indices (`names` is the
// tuple of the command's argument names, interned); false with a TypeError set for an unknown
// keyword or an argument given twice.
bool BindArguments(const PreparedCommand& command, PyObject* names, PyObject* const* args,
                   std::size_t given, PyObject* kwnames, ArgumentArray<PyObject*>& bound);

}  // namespace KeloViewScript
