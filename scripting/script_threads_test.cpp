/*
 * Drives the thread set through its public calls with real threads and a real clock: the stack a
 * task gets, the refusals, the wait for a running task, and stopping. Tests that need a busy
 * thread park a one-thread set on a Gate from a helper std::thread, since run blocks its caller,
 * and poll waiting() before relying on a task being queued. The gate has to be opened before the
 * helper that runs the blocker is joined.
 */
#include "scripting/script_threads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using scripting::ScriptThreads;
using Clock = std::chrono::steady_clock;

namespace {

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    // The count is raised under the lock and never lowered, so it tells how many tasks have
    // arrived, not how many still wait. Both kinds of waiter share one condition variable, hence
    // notify_all and a predicate in each wait.
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

Clock::time_point in(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

TEST(ScriptThreadsTest, TasksRunOnThreadsWithTheGivenStack) {
  ScriptThreads threads({2, size_t{4} << 20, 8});
  size_t stack = 0;
  pthread_t caller = pthread_self(), ran_on = caller;
  std::function<void()> task = [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran_on = pthread_self();
  };
  EXPECT_EQ(threads.run(task, in(5000)), ScriptThreads::Outcome::Ran);
  EXPECT_FALSE(pthread_equal(ran_on, caller));
  // At least, not exactly: the system may give a thread more stack than was asked for.
  EXPECT_GE(stack, size_t{4} << 20);
}

TEST(ScriptThreadsTest, AFullQueueAndAnExpiredWaitRunNothing) {
  // One thread and one queue place: the blocker takes the thread, the next task the place, and a
  // third finds no room.
  ScriptThreads threads({1, size_t{1} << 20, 1});
  Gate gate;
  std::function<void()> blocker = [&] { gate.wait(); };
  std::thread busy([&] { EXPECT_EQ(threads.run(blocker, in(5000)), ScriptThreads::Outcome::Ran); });
  gate.wait_for_waiters(1);  // the one thread is taken

  std::atomic<int> ran{0};
  std::function<void()> counted = [&] { ++ran; };
  // The queue's one place is taken by a task that gives up while waiting...
  std::thread queued(
      [&] { EXPECT_EQ(threads.run(counted, in(1000)), ScriptThreads::Outcome::Expired); });
  // ...so one more does not fit at all.
  while (threads.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // This has to happen within the 1000 ms that the queued task holds the place.
  EXPECT_EQ(threads.run(counted, in(5000)), ScriptThreads::Outcome::Full);
  queued.join();
  // Opened only after the queued task has expired; otherwise the freed thread could take it and
  // raise the count.
  gate.open();
  busy.join();
  EXPECT_EQ(ran.load(), 0);
  // The expired task left its place: the queue takes work again.
  EXPECT_EQ(threads.run(counted, in(5000)), ScriptThreads::Outcome::Ran);
  EXPECT_EQ(ran.load(), 1);
}

TEST(ScriptThreadsTest, ARunningTaskIsAwaitedPastItsStartTime) {
  ScriptThreads threads({1, size_t{1} << 20, 1});
  std::atomic<bool> finished{false};
  std::function<void()> slow = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  };
  // The start time passes after 50 ms while the task sleeps for 200 ms: it bounds the start of a
  // task, not its length.
  EXPECT_EQ(threads.run(slow, in(50)), ScriptThreads::Outcome::Ran);
  EXPECT_TRUE(finished.load());
}

TEST(ScriptThreadsTest, StoppingEndsQueuedTasksAndRefusesNewOnes) {
  ScriptThreads threads({1, size_t{1} << 20, 4});
  Gate gate;
  std::function<void()> blocker = [&] { gate.wait(); };
  std::function<void()> never = [] { ADD_FAILURE() << "a queued task ran after stop"; };
  std::thread busy([&] { EXPECT_EQ(threads.run(blocker, in(5000)), ScriptThreads::Outcome::Ran); });
  gate.wait_for_waiters(1);
  std::thread queued(
      [&] { EXPECT_EQ(threads.run(never, in(5000)), ScriptThreads::Outcome::Stopping); });
  while (threads.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread stopper([&] { threads.stop(); });  // waits for the running task
  // Joined while the gate is still shut, so the queued task must get its answer from stop() before
  // the running task ends.
  queued.join();
  gate.open();
  stopper.join();
  busy.join();
  EXPECT_EQ(threads.run(never, in(5000)), ScriptThreads::Outcome::Stopping);
}

}  // namespace
