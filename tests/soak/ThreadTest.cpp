// Threads: a C++ host that runs commands from eight threads at once, holding the viewer lock for
// each use of the viewer, as the viewer core's contract asks.
//
// Each thread writes values of its own and reads them back within the same hold, so a hold that
// did not exclude the others would show another thread's values; counters the commands bump
// (the rubber band's renders) must come out exact. Under ThreadSanitizer (the tsan preset) the
// same run must report no data race.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/commands/VekStrongModule.h"
#include "host/viewer/ViewerCore.h"
#include "tests/support/TestPaths.h"

namespace {

using Arguments = std::vector<Vek::NamedValue>;

constexpr int kThreads = 8;
constexpr int kRoundsPerThread = 150;

template <typename T>
Vek::NamedValue Arg(const char* name, T value) {
  return {name, std::make_shared<const WeakValue>(value)};
}

// Runs `name` and gives its result as a T.
template <typename T>
T RunFor(const VekStrongModule& module, const std::string& name, const Arguments& arguments = {}) {
  const std::shared_ptr<WeakValue> result = module.Run(name, arguments);
  if (!result) throw std::logic_error(name + " returned nothing");
  return std::get<T>(result->GetStorage());
}

KeloCore::HeadlessView& View() {
  return KeloCore::SessionMgr::Instance().GetHeadlessSession().GetHeadlessView();
}

// One thread's rounds: each hold of the lock writes through one command and reads back through
// another command or the viewer itself.
void RunRounds(const VekStrongModule& module, int thread) {
  const double own = thread + 1;
  for (int round = 0; round < kRoundsPerThread; ++round) {
    {
      const auto lock = KeloCore::LockViewer();
      ASSERT_TRUE(
          RunFor<bool>(module, "SetCameraPosition",
                       {Arg("x", own), Arg("y", static_cast<double>(round)), Arg("z", -own)}));
      EXPECT_EQ(RunFor<std::vector<double>>(module, "GetCameraPosition"),
                (std::vector<double>{own, static_cast<double>(round), -own}));
    }
    {
      const auto lock = KeloCore::LockViewer();
      ASSERT_TRUE(RunFor<bool>(module, "SetPickAperture", {Arg("aperture", 5 + thread)}));
      EXPECT_EQ(KeloCore::ViewOpRayPick::APERTURE, 5 + thread);
      EXPECT_EQ(RunFor<double>(module, "GetPickAperture"), 5.0 + thread);
    }
    {
      const auto lock = KeloCore::LockViewer();
      ASSERT_TRUE(RunFor<bool>(module, "SetClipPlane",
                               {Arg("x", own), Arg("y", 0.0), Arg("z", 0.0), Arg("nx", 0.0),
                                Arg("ny", 0.0), Arg("nz", 1.0)}));
      ASSERT_TRUE(View().HasClipPlane());
      EXPECT_EQ(View().GetPlacedClipPlane().root[0], static_cast<float>(own));
      ASSERT_TRUE(RunFor<bool>(module, "UnSetClipPlane"));
      EXPECT_FALSE(View().HasClipPlane());
    }
    {
      const auto lock = KeloCore::LockViewer();
      const bool on = round % 2 == 0;
      ASSERT_TRUE(RunFor<bool>(module, "ToggleRubberband", {Arg("on", on)}));
      EXPECT_EQ(View().GetViewObjects()->FindByName(KeloCore::kRubberbandName)->IsShown(), on);
    }
  }
}

TEST(Threads, EightHostThreadsRunCommandsUnderTheViewerLock) {
  const std::shared_ptr<VekStrongModule> module = KeloTest::LoadModule();
  {
    const auto lock = KeloCore::LockViewer();
    KeloCore::SessionMgr::Instance().ResetViewer();
  }
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&module, thread] { RunRounds(*module, thread); });
  }
  for (std::thread& thread : threads) thread.join();

  const auto lock = KeloCore::LockViewer();
  // Every ToggleRubberband(on=True) rendered the rubber band once; none was lost.
  EXPECT_EQ(View().GetViewObjects()->FindByName(KeloCore::kRubberbandName)->GetRenderCount(),
            kThreads * ((kRoundsPerThread + 1) / 2));
  KeloCore::SessionMgr::Instance().ResetViewer();
}

TEST(Threads, ViewerLockIsRecursiveAndKnowsItsHolder) {
  EXPECT_FALSE(KeloCore::HoldsViewerLock());
  {
    auto outer = KeloCore::LockViewer();
    EXPECT_TRUE(KeloCore::HoldsViewerLock());
    {
      const auto inner = KeloCore::LockViewer();  // the same thread takes it again
      EXPECT_TRUE(inner.OwnsLock());
    }
    EXPECT_TRUE(KeloCore::HoldsViewerLock());
    bool otherThreadHeldIt = true;
    bool otherThreadTookIt = true;
    std::thread([&] {
      otherThreadHeldIt = KeloCore::HoldsViewerLock();
      const auto attempt = KeloCore::TryLockViewer();  // held here: refused at once
      otherThreadTookIt = attempt.OwnsLock() || KeloCore::HoldsViewerLock();
    }).join();
    EXPECT_FALSE(otherThreadHeldIt);
    EXPECT_FALSE(otherThreadTookIt);
    {
      const auto again = KeloCore::TryLockViewer();  // the holder's own try succeeds
      EXPECT_TRUE(again.OwnsLock());
    }
    EXPECT_TRUE(KeloCore::HoldsViewerLock());

    KeloCore::ViewerLock moved = std::move(outer);
    EXPECT_FALSE(outer.OwnsLock());  // NOLINT(bugprone-use-after-move): the state after a move
    EXPECT_TRUE(moved.OwnsLock());
    moved.Unlock();
    EXPECT_FALSE(moved.OwnsLock());
    EXPECT_FALSE(KeloCore::HoldsViewerLock());
  }
  // Free again: another thread takes it at once.
  bool taken = false;
  std::thread([&] {
    const auto lock = KeloCore::LockViewer();
    taken = lock.OwnsLock();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
