#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "platform/Machine.h"
#include "vorn/Event.h"
#include "vorn/Thread.h"

namespace {

using namespace vorn;

// A worker whose hooks are set by each test. The "ended" event tells the
// test that OnStop ran, so a failure shows as a time-out instead of a hang.
class Worker : public CThread {
 public:
  ~Worker() override { stop(); }

  std::function<void()> step = [] {};
  std::function<void()> onStart = [] {};
  std::atomic<int> steps{0};
  std::atomic<bool> started{false};
  std::atomic<DWORD> workerId{0};
  CEvent ended{true, false};

 protected:
  void RunOnce() override {
    ++steps;
    step();
  }
  void OnStart() override {
    workerId = GetCurrentThreadId();
    started = true;
    onStart();
  }
  void OnStop() override { ended.set(); }
};

// Long enough for any healthy run, short enough for a failing one to end.
constexpr DWORD kEndsWithin = 20000;

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
};

TEST_F(ThreadTest, StartRunsOnStartFirstAndStopWaitsForTheEnd) {
  Worker worker;
  CEvent stepped(true, false);
  worker.step = [&] {
    stepped.set();
    worker.resetWake();
  };
  DWORD id = 0;
  ASSERT_TRUE(worker.start(&id));
  EXPECT_TRUE(worker.started);
  EXPECT_TRUE(worker.isRunning());
  EXPECT_EQ(id, worker.workerId.load());
  EXPECT_FALSE(worker.start()) << "a running thread is not started twice";

  ASSERT_TRUE(stepped.wait(kEndsWithin));
  worker.stop();
  EXPECT_FALSE(worker.isRunning());
  EXPECT_TRUE(worker.ended.wait(0));
  EXPECT_EQ(worker.steps.load(), 1) << "the reset wake event held the loop";

  // It can run again.
  worker.ended.reset();
  ASSERT_TRUE(worker.start());
  worker.stop();
  EXPECT_TRUE(worker.ended.wait(0));
}

// The stop request lands while the step runs, before the step resets its
// wake event: the loop must still end.
TEST_F(ThreadTest, AStopRequestDuringTheStepIsNotLostByItsWakeReset) {
  Worker worker;
  CEvent inStep(true, false);
  CEvent proceed(true, false);
  worker.step = [&] {
    inStep.set();
    proceed.wait();
    worker.resetWake();
  };
  ASSERT_TRUE(worker.start());
  ASSERT_TRUE(inStep.wait(kEndsWithin));
  worker.requestStop();
  proceed.set();
  EXPECT_TRUE(worker.ended.wait(kEndsWithin));
  EXPECT_EQ(worker.steps.load(), 1);
}

TEST_F(ThreadTest, PausedLoopResumesOnSetWakeAndStops) {
  Worker worker;
  CEvent paused(true, false);
  CEvent twoSteps(true, false);
  worker.step = [&] {
    worker.resetWake();
    if (worker.steps == 1) paused.set();
    if (worker.steps == 2) twoSteps.set();
  };
  ASSERT_TRUE(worker.start());
  // Wake only once the first step has paused the loop, or the wake is lost
  // to that step's own reset.
  ASSERT_TRUE(paused.wait(kEndsWithin));
  ASSERT_TRUE(worker.setWake());
  ASSERT_TRUE(twoSteps.wait(kEndsWithin));
  worker.stop();
  EXPECT_TRUE(worker.ended.wait(0));
}

TEST_F(ThreadTest, StopCalledOnTheWorkerItselfEndsTheLoopWithoutDeadlock) {
  Worker worker;
  worker.step = [&] { worker.stop(); };
  ASSERT_TRUE(worker.start());
  EXPECT_TRUE(worker.ended.wait(kEndsWithin));
  worker.stop();
  EXPECT_FALSE(worker.isRunning());
  EXPECT_EQ(worker.steps.load(), 1);
}

TEST_F(ThreadTest, AnExceptionFromAHookEndsTheLoopOnTheWorker) {
  Worker throwingStep;
  throwingStep.step = [] { throw std::runtime_error("step"); };
  ASSERT_TRUE(throwingStep.start());
  EXPECT_TRUE(throwingStep.ended.wait(kEndsWithin));
  throwingStep.stop();
  EXPECT_FALSE(throwingStep.isRunning());

  Worker throwingStart;
  throwingStart.onStart = [] { throw 7; };
  ASSERT_TRUE(throwingStart.start());
  EXPECT_TRUE(throwingStart.ended.wait(kEndsWithin));
  EXPECT_EQ(throwingStart.steps.load(), 0);
}

TEST_F(ThreadTest, EventSignalsAndAnswersFalseOnceClosed) {
  CEvent manual(true, false);
  EXPECT_FALSE(manual.wait(0));
  EXPECT_TRUE(manual.set());
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait());
  EXPECT_TRUE(manual.reset());
  EXPECT_FALSE(manual.wait(10));

  CEvent automatic(false, true);
  EXPECT_TRUE(automatic.wait(0));
  EXPECT_FALSE(automatic.wait(0));

  EXPECT_TRUE(manual.close());
  EXPECT_EQ(manual.getHandle(), nullptr);
  EXPECT_FALSE(manual.set());
  EXPECT_FALSE(manual.reset());
  EXPECT_FALSE(manual.wait(0));
  EXPECT_FALSE(manual.close());
}

}  // namespace
