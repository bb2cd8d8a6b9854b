// The cost of one template script call, what the engine adds to an idle process, and what
// scripts hold when many rendering threads call them at once.
//
//   make bench && build/bench/bench/script/script-bench
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tpls/vellet/functions.hpp"

namespace {

// The second field of statm is the resident size in pages; the first is read only to get past it.
// With 4096-byte pages, 2560 pages give 10 MiB. A file that cannot be opened or parsed gives 0.
double resident_mib() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

}  // namespace

int main() {
  tpls::vellet::FuncScript script;
  vellet::Object args{{"__", "a*b"}, {"a", 2}, {"b", 3}};

  // The order matters: this reading and the first call must come before other calls, or the
  // engine's start would already be paid for and both differences would come out too small.
  double before = resident_mib();
  auto first_start = std::chrono::steady_clock::now();
  auto first = script.call(args);
  auto first_time = std::chrono::steady_clock::now() - first_start;
  double after = resident_mib();
  if (!first.ok()) {
    std::fprintf(stderr, "script failed: %s\n", first.error().display().c_str());
    return 1;
  }

  constexpr int kCalls = 20000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    auto r = script.call(args);
    if (!r.ok()) {
      std::fprintf(stderr, "call %d failed: %s\n", i, r.error().display().c_str());
      if (r.error().source() != nullptr) {
        std::fprintf(stderr, "  %s\n", r.error().source()->display().c_str());
      }
      return 1;
    }
  }
  auto total = std::chrono::steady_clock::now() - start;
  using us = std::chrono::duration<double, std::micro>;
  std::printf("resident memory before the first script call: %.1f MiB\n", before);
  std::printf("resident memory after the first script call:  %.1f MiB (+%.1f MiB)\n", after,
              after - before);
  std::printf("first call (engine start): %.0f us\n", us(first_time).count());
  std::printf("script(\"a*b\", a=2, b=3): %.1f us per call over %d calls\n",
              us(total).count() / kCalls, kCalls);
  std::printf("resident memory after all calls: %.1f MiB\n", resident_mib());

  // Renders run on many threads at once: what scripts called from all of them hold.
  constexpr int kThreads = 16, kCallsEach = 4000;
  // Evaluates to "kivora KIVORA 6", so string methods and an array run as well as arithmetic.
  vellet::Object text_args{{"__", "[s, s.toUpperCase(), s.length].join(' ')"}, {"s", "kivora"}};
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  std::mutex first_failure_mu;
  std::string first_failure;
  auto wide_start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    // The threads share one script object and both argument sets by reference, which holds because
    // they are joined before main returns. The count is atomic; the message needs the mutex, and
    // only the first to fill it is kept.
    threads.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        auto r = script.call(i % 2 == 0 ? args : text_args);
        if (r.ok()) continue;
        ++failed;
        std::lock_guard lock(first_failure_mu);
        if (first_failure.empty()) {
          first_failure = r.error().display();
          if (r.error().source() != nullptr) first_failure += ": " + r.error().source()->display();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  auto wide = std::chrono::steady_clock::now() - wide_start;
  // This is wall time divided by all 64000 calls, so 640 ms would print as 10 us. It measures
  // throughput: with 16 calls under way at once, a single call can take up to 16 times as long.
  std::printf("%d threads x %d calls: %.1f us per call, resident memory after: %.1f MiB\n",
              kThreads, kCallsEach, us(wide).count() / (kThreads * kCallsEach), resident_mib());
  // Reading first_failure without the mutex is fine here, as join has ended its writers.
  if (failed > 0) {
    std::fprintf(stderr, "%d calls from %d threads failed, the first with: %s\n", failed.load(),
                 kThreads, first_failure.c_str());
    return 1;
  }
  return 0;
}
