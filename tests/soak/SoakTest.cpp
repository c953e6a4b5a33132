// Soak: load the module, run every command many times with good and bad arguments, release
// everything, close the library, and check it is unmapped; round after round in one process.
//
// Leaks are the business of the tool the test runs under (LeakSanitizer in the sanitizer build,
// valgrind memcheck for the short run registered beside it); the test itself checks that every
// call ends as it should and that the library really goes away, also after commands ran on a
// worker thread. KELO_SOAK_ROUNDS sets the number of rounds (1000 unless given).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/ModuleLoader.h"
#include "host/commands/VekStrongModule.h"
#include "host/viewer/ViewerCore.h"
#include "tests/support/RowName.h"
#include "tests/support/TestPaths.h"

namespace {

using Arguments = std::vector<Vek::NamedValue>;
using Reason = Vek::CommandCallError::Reason;

constexpr int kRunsPerRound = 5;

int Rounds() {
  const char* text = std::getenv("KELO_SOAK_ROUNDS");
  return text != nullptr ? std::atoi(text) : 1000;
}

// Per value kind: a value every command accepts, one of another kind that no argument of this
// kind converts from, and one that makes a command taking it throw (or null when none does).
struct KindValues {
  std::shared_ptr<const WeakValue> good;
  std::shared_ptr<const WeakValue> wrongKind;
  std::shared_ptr<const WeakValue> throwing;
};

KindValues ValuesOf(Vek::ValueKind kind) {
  switch (kind) {
    case Vek::ValueKind::Int:
      return {std::make_shared<WeakValue>(7), std::make_shared<WeakValue>(7.5),
              std::make_shared<WeakValue>(3)};
    case Vek::ValueKind::Double:
      return {std::make_shared<WeakValue>(1.0), std::make_shared<WeakValue>(true),
              std::make_shared<WeakValue>(1e300)};
    case Vek::ValueKind::Bool:
      return {std::make_shared<WeakValue>(true), std::make_shared<WeakValue>(1), nullptr};
    case Vek::ValueKind::VectorOfDouble:
      return {std::make_shared<WeakValue>(std::vector<double>{1.0}),
              std::make_shared<WeakValue>(1.0), nullptr};
  }
  return {};
}

Arguments GoodArguments(const Vek::CommandRecord& record) {
  Arguments arguments;
  for (const Vek::PropertyRecord& argument : record.arguments) {
    arguments.push_back({argument.name, ValuesOf(argument.kind).good});
  }
  return arguments;
}

// Each refused call the record allows, with the reason the host must give.
std::vector<std::pair<Arguments, Reason>> RefusedCalls(const Vek::CommandRecord& record) {
  const Arguments good = GoodArguments(record);
  std::vector<std::pair<Arguments, Reason>> calls;
  Arguments unknown = good;
  unknown.push_back({"noSuchArgument", std::make_shared<WeakValue>(1)});
  calls.emplace_back(unknown, Reason::UnknownArgument);
  for (std::size_t i = 0; i < good.size(); ++i) {
    Arguments wrongKind = good;
    wrongKind[i].value = ValuesOf(record.arguments[i].kind).wrongKind;
    calls.emplace_back(wrongKind, Reason::WrongType);
    Arguments empty = good;
    empty[i].value = nullptr;
    calls.emplace_back(empty, Reason::WrongType);
    Arguments missing = good;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(i));
    calls.emplace_back(missing, Reason::MissingArgument);
    Arguments twice = good;
    twice.push_back(good[i]);
    calls.emplace_back(twice, Reason::DuplicateArgument);
  }
  return calls;
}

// The call that makes the command itself throw, if its arguments allow one.
bool ThrowingArguments(const Vek::CommandRecord& record, Arguments& out) {
  out = GoodArguments(record);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (auto throwing = ValuesOf(record.arguments[i].kind).throwing) {
      out[i].value = throwing;
      return true;
    }
  }
  return false;
}

// Every command, good, refused and throwing, kRunsPerRound times; then once more each without an
// active session, where the commands either succeed quietly or throw a std::runtime_error.
void RunEverything(const VekStrongModule& module) {
  for (const Vek::CommandRecord& record : module.GetRegistrations()) {
    if (record.isOptionsConstructor) continue;
    const Arguments good = GoodArguments(record);
    const auto refused = RefusedCalls(record);
    Arguments throwing;
    const bool canThrow = ThrowingArguments(record, throwing);
    for (int run = 0; run < kRunsPerRound; ++run) {
      const std::shared_ptr<WeakValue> result = module.Run(record, good);
      ASSERT_EQ(result != nullptr, record.hasReturnValue) << record.name;
      for (const auto& [arguments, reason] : refused) {
        try {
          module.Run(record, arguments);
          FAIL() << record.name << ": a refused call ran";
        } catch (const Vek::CommandCallError& error) {
          ASSERT_EQ(error.GetReason(), reason) << error.what();
        }
      }
      if (canThrow) {
        EXPECT_THROW(module.Run(record, throwing), std::invalid_argument) << record.name;
      }
    }
    EXPECT_THROW(module.Run(record.name + "?", good), Vek::CommandCallError);
  }
  KeloCore::SessionMgr::Instance().SetActiveSession(nullptr);
  for (const Vek::CommandRecord& record : module.GetRegistrations()) {
    if (record.isOptionsConstructor) continue;
    try {
      module.Run(record, GoodArguments(record));
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()), "") << record.name;
    }
  }
  KeloCore::SessionMgr::Instance().ResetViewer();
}

// Instances and property handles taken and dropped, as a host that keeps them would.
void TakeAndDropInstances(const VekStrongModule& module) {
  for (const Vek::CommandRecord& record : module.GetRegistrations()) {
    std::shared_ptr<CommandBase> instance = module.CreateInstance(record);
    for (const Vek::PropertyRecord& property : record.properties) {
      const PropertyBase handle =
          instance->GetReflectionInfo().GetProperties().GetProperty(property.name);
      ASSERT_NE(PropertyBase::GetImplsPtr(handle), nullptr) << record.name << "." << property.name;
    }
  }
}

TEST(Soak, EveryRoundUnloadsTheLibrary) {
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    {
      const std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
      ASSERT_NO_FATAL_FAILURE(RunEverything(*module));
      ASSERT_NO_FATAL_FAILURE(TakeAndDropInstances(*module));
    }
    ASSERT_FALSE(KeloTest::IsLoaded(KeloTest::ModulePath()))
        << "still mapped after round " << round;
  }
}

// Where the module is loaded and released, relative to the worker thread that runs the commands.
struct ThreadCase {
  const char* name;
  bool loadOnWorker;
  // GoogleTest would otherwise print the bytes of the object, padding included.
  friend void PrintTo(const ThreadCase& row, std::ostream* out) { *out << row.name; }
};

class SoakOnWorker : public testing::TestWithParam<ThreadCase> {};

TEST_P(SoakOnWorker, LibraryUnloadsAfterTheWorkerIsJoined) {
  std::shared_ptr<VekStrongModule> module;
  if (!GetParam().loadOnWorker) module = KeloTest::LoadModule();
  std::thread worker([&] {
    if (GetParam().loadOnWorker) module = KeloTest::LoadModule();
    // The worker is the viewer's only user while it runs, and holds the lock as every host does.
    const auto lock = KeloCore::LockViewer();
    RunEverything(*module);
    TakeAndDropInstances(*module);
  });
  worker.join();
  ASSERT_TRUE(KeloTest::IsLoaded(KeloTest::ModulePath()));
  module.reset();
  EXPECT_FALSE(KeloTest::IsLoaded(KeloTest::ModulePath()));
}

INSTANTIATE_TEST_SUITE_P(Threads, SoakOnWorker,
                         testing::Values(ThreadCase{"LoadedOnMain", false},
                                         ThreadCase{"LoadedOnWorker", true}),
                         KeloTest::RowName());

}  // namespace
