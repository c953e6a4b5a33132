// Command host: the spare instance a module object keeps for each reusable command.
//
// Internal to the host library. A prepared call takes the spare atomically, runs it and gives it
// back; while it is taken, other runs of the same command use fresh instances. The spare is made
// on first use and dropped after a failed run, so that a later run starts from a new instance;
// before each further run its return value is set back to the fresh instance's.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "host/commands/CommandBase.h"

namespace Vek {

// How the host reads a return value of one kind through its shared getter, and sets it back
// through its shared setter (VekStrongModule.cpp has one per kind).
struct ResultAccess {
  WeakValue (*read)(const PropertyImplBase& property, const std::shared_ptr<CommandBase>& command);
  void (*reset)(const PropertyImplBase& property, const std::shared_ptr<CommandBase>& command,
                const WeakValue& fresh);
};

class SpareInstance {
 public:
  SpareInstance() = default;
  SpareInstance(const SpareInstance&) = delete;
  SpareInstance& operator=(const SpareInstance&) = delete;
  ~SpareInstance() = default;

  // True when this caller now holds the spare; false when another run holds it.
  bool TryTake() { return !taken_.exchange(true, std::memory_order_acquire); }
  // Gives the spare back; `keep` false drops the instance first.
  void GiveBack(bool keep) {
    if (!keep) Drop();
    taken_.store(false, std::memory_order_release);
  }

  // What only the holder touches: the instance (null until first use or after a failure), its
  // argument properties by argument index, one value per argument, rewritten in place, its
  // return value property (null without one) with its accessors and the value a fresh instance
  // holds there, and whether it has run since it was made.
  std::shared_ptr<CommandBase> command;
  std::vector<PropertyImplBase*> arguments;
  std::vector<std::shared_ptr<const WeakValue>> values;
  const PropertyImplBase* result = nullptr;
  const ResultAccess* resultAccess = nullptr;
  std::optional<WeakValue> freshResult;
  bool ran = false;
  // Set for good when a fresh instance's result could not be read: it could not be set back
  // either, so the command runs on fresh instances.
  bool unusable = false;

 private:
  void Drop() {
    command.reset();
    arguments.clear();
    values.clear();
    result = nullptr;
    resultAccess = nullptr;
    freshResult.reset();
    ran = false;
  }

  std::atomic<bool> taken_{false};
};

}  // namespace Vek
