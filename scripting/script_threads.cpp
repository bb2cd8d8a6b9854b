#include "scripting/script_threads.hpp"

#include <algorithm>
#include <system_error>

namespace scripting {

ScriptThreads::ScriptThreads(const Options& options) : options_(options) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, options_.stack_bytes);
  for (size_t i = 0; rc == 0 && i < options_.threads; ++i) {
    pthread_t thread;
    rc = pthread_create(&thread, &attr, &ScriptThreads::thread_main, this);
    if (rc == 0) threads_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    stop();
    throw std::system_error(rc, std::generic_category(), "cannot start a script thread");
  }
}

ScriptThreads::~ScriptThreads() { stop(); }

void ScriptThreads::stop() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    // Queued tasks never run: their callers hear Stopping.
    for (Task* task : queue_) task->done.notify_one();
    wake_.notify_all();
  }
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

ScriptThreads::Outcome ScriptThreads::run(const std::function<void()>& body,
                                          std::chrono::steady_clock::time_point start_by) {
  Task task{&body};
  std::unique_lock lock(mu_);
  if (stopping_) return Outcome::Stopping;
  if (queue_.size() >= options_.queue_capacity) return Outcome::Full;
  queue_.push_back(&task);
  wake_.notify_one();
  while (task.state == Task::State::Queued) {
    if (stopping_) {
      std::erase(queue_, &task);
      return Outcome::Stopping;
    }
    if (task.done.wait_until(lock, start_by) == std::cv_status::timeout &&
        task.state == Task::State::Queued) {
      std::erase(queue_, &task);
      return Outcome::Expired;
    }
  }
  // Once a thread holds the task, the task is ours until it says it is done: the body
  // is borrowed from the caller.
  task.done.wait(lock, [&] { return task.state == Task::State::Done; });
  return Outcome::Ran;
}

size_t ScriptThreads::waiting() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void* ScriptThreads::thread_main(void* self) {
  static_cast<ScriptThreads*>(self)->work();
  return nullptr;
}

void ScriptThreads::work() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task* task = queue_.front();
    queue_.pop_front();
    // The caller is not woken for this: it looks again at `start_by` or when woken for
    // the end.
    task->state = Task::State::Running;
    lock.unlock();
    (*task->body)();
    lock.lock();
    // Notified under the lock: the caller cannot wake, and destroy the task, before the
    // lock is released.
    task->state = Task::State::Done;
    task->done.notify_one();
  }
}

}  // namespace scripting
