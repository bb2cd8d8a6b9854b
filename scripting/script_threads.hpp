#pragma once
// A small fixed set of threads, each with a stack of a known size, that run tasks one at a
// time from a bounded queue while the callers wait.
//
// The script engine needs both properties: its recursion limit is set from the real size
// of the stack it runs on, and memory stays bounded because only these threads ever hold
// an engine, however many threads hand work to them.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace scripting {

class ScriptThreads {
 public:
  struct Options {
    size_t threads = 2;
    size_t stack_bytes = size_t{8} << 20;
    size_t queue_capacity = 64;  // tasks waiting for a thread, not counting running ones
  };

  enum class Outcome {
    Ran,       // the task ran to its end on one of the threads
    Full,      // the queue was full: the task did not run
    Expired,   // no thread took the task before `start_by`: it did not run
    Stopping,  // the threads are stopping: the task did not run
  };

  // Starts the threads. Throws std::system_error when one cannot be started.
  explicit ScriptThreads(const Options& options);
  // Stops taking tasks, lets the running ones end, and joins the threads.
  ~ScriptThreads();
  ScriptThreads(const ScriptThreads&) = delete;
  ScriptThreads& operator=(const ScriptThreads&) = delete;

  // Runs `task` on one of the threads and returns when it has ended, or returns at once
  // (or at `start_by`) without running it. `task` is borrowed until then.
  Outcome run(const std::function<void()>& task, std::chrono::steady_clock::time_point start_by);

  // Ends the threads after the running tasks; queued and later tasks answer Stopping.
  void stop();

  size_t stack_bytes() const { return options_.stack_bytes; }
  // Tasks waiting for a thread now.
  size_t waiting();

 private:
  struct Task {
    const std::function<void()>* body;
    enum class State { Queued, Running, Done } state = State::Queued;
    std::condition_variable done;
  };

  static void* thread_main(void* self);
  void work();

  Options options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task*> queue_;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace scripting
