// The script engine's module, note-app-script.so (script_module.hpp): runs the calls of
// run_script (script.hpp) on its script threads, each with an engine of its own.
#include <fcntl.h>
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GCVector.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryMetrics.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Value.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "scripting/script.hpp"
#include "scripting/script_module.hpp"
#include "scripting/script_threads.hpp"
#include "scripting/script_value.hpp"

namespace scripting {
namespace {

using Clock = std::chrono::steady_clock;

// The script threads: few, so that at most this many engines (each some tens of MiB once
// warm) exist however many threads render; each with a stack of a known size, from which
// the engine's recursion limit is set.
constexpr size_t kStackBytes = size_t{8} << 20;
// Kept free below the engine's recursion limit for native frames that do not check it.
constexpr size_t kStackMargin = size_t{512} << 10;
constexpr size_t kQueueCapacity = 64;
// Promise jobs waiting at once; a script that queues more is stopped with an error.
constexpr size_t kMaxPendingJobs = size_t{1} << 20;

size_t script_thread_count() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 2, 4);
}

// New memory a thread touched, from its minor page faults (one per page it maps in):
// a measure of this thread alone, which other threads' uploads and renders do not move.
size_t page_bytes() {
  static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

uint64_t own_faults() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<uint64_t>(usage.ru_minflt);
}

// The same count for thread `tid` of this process, read from another thread (0 when it
// cannot be read).
uint64_t thread_faults(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // After the command name in parentheses: state ppid pgrp session tty tpgid flags minflt.
  const char* field = std::strrchr(text, ')');
  for (int i = 0; field != nullptr && i < 8; ++i) field = std::strchr(field + 1, ' ');
  return field == nullptr ? 0 : std::strtoull(field + 1, nullptr, 10);
}

// The limits of the call running on this (script) thread, read by the engine's callbacks
// and, for the fields marked shared, by the watchdog.
struct CallState {
  bool active = false;
  Clock::time_point deadline;
  size_t heap_bytes = 0;
  JSObject* global = nullptr;  // rooted by the call while it is active
  bool measure_due = false;    // a collection ended: what the call holds is worth measuring
  uint64_t faults_at_start = 0;
  std::atomic<uint64_t> faults_at_measure{0};  // shared
  std::atomic<bool> measure_asked{false};      // shared: the thread touched much new memory
  enum class Stop { None, Time, Memory } stopped = Stop::None;

  void begin(Clock::time_point call_deadline, size_t call_heap_bytes, JSObject* call_global) {
    active = true;
    deadline = call_deadline;
    heap_bytes = call_heap_bytes;
    global = call_global;
    measure_due = false;
    faults_at_start = own_faults();
    faults_at_measure = faults_at_start;
    measure_asked = false;
    stopped = Stop::None;
  }
  // New memory touched since the last measurement that warrants another one.
  uint64_t faults_worth_measuring() const {
    return std::max<size_t>(heap_bytes / 4 / page_bytes(), 1);
  }
};
thread_local CallState t_call;

// Interrupts a running script only once its deadline has passed (and then again every
// tick, so that it cannot outlast the interruption), or when its thread has touched
// enough new memory to be measured. Interrupting a script for nothing is not harmless:
// the engine's regular-expression matcher takes any pending interrupt for a stack
// overflow, so the watchdog looks at the script's thread from outside (its page faults)
// and interrupts only with a reason.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* dog = new Watchdog();  // lives until the process ends
    return *dog;
  }

  uint64_t arm(JSContext* cx, CallState* call) {
    std::lock_guard lock(mu_);
    uint64_t id = ++next_id_;
    // The watchdog ticks while anything is armed; only an idle one needs waking.
    if (armed_.empty()) cv_.notify_one();
    armed_[id] = {cx, call, gettid()};
    return id;
  }

  void disarm(uint64_t id) {
    std::lock_guard lock(mu_);
    armed_.erase(id);
  }

 private:
  struct Armed {
    JSContext* cx;
    CallState* call;  // of the script thread, which outlives the arming
    pid_t tid;
  };
  static constexpr std::chrono::milliseconds kTick{20};

  Watchdog() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      if (armed_.empty()) {
        cv_.wait(lock);
        continue;
      }
      Clock::time_point now = Clock::now();
      for (auto& [id, armed] : armed_) {
        CallState& call = *armed.call;
        if (call.deadline <= now) {
          JS_RequestInterruptCallback(armed.cx);
        } else if (thread_faults(armed.tid) >=
                   call.faults_at_measure + call.faults_worth_measuring()) {
          call.measure_asked = true;
          JS_RequestInterruptCallback(armed.cx);
        }
      }
      cv_.wait_for(lock, kTick);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Armed> armed_;
  uint64_t next_id_ = 0;
};

size_t malloc_size(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

// The engine's memory report leaves out the data of typed arrays that own it without a
// buffer object (the ones its compiled code makes). The walk that makes the report shows
// every object to the visitor below, which notes typed arrays and buffers so that such
// data is added once and data of a buffer is not counted twice.
struct TypedData {
  std::vector<std::pair<uintptr_t, size_t>> buffers;  // start and length
  std::vector<std::pair<uintptr_t, size_t>> views;
};
thread_local TypedData* t_typed = nullptr;

bool note_typed_data(JSObject* obj, nsISupports** iface) {
  *iface = nullptr;
  if (t_typed == nullptr) return false;
  if (JS::IsArrayBufferObject(obj)) {
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    auto* data = JS::GetArrayBufferData(obj, &shared, nogc);
    t_typed->buffers.emplace_back(reinterpret_cast<uintptr_t>(data),
                                  JS::GetArrayBufferByteLength(obj));
  } else if (JS_IsTypedArrayObject(obj)) {
    size_t length = 0;
    bool shared = false;
    uint8_t* data = nullptr;
    js::GetArrayBufferViewLengthAndData(obj, &length, &shared, &data);
    t_typed->views.emplace_back(reinterpret_cast<uintptr_t>(data), length);
  }
  return false;
}

class TypedDataVisitor final : public JS::ObjectPrivateVisitor {
 public:
  TypedDataVisitor() : JS::ObjectPrivateVisitor(&note_typed_data) {}
  size_t sizeOfIncludingThis(nsISupports*) override { return 0; }
};

// Bytes of typed arrays whose data lies in no buffer object.
size_t unreported_typed_data(TypedData& typed) {
  std::sort(typed.buffers.begin(), typed.buffers.end());
  size_t total = 0;
  for (auto [start, length] : typed.views) {
    auto after = std::upper_bound(typed.buffers.begin(), typed.buffers.end(),
                                  std::pair<uintptr_t, size_t>{start, SIZE_MAX});
    bool in_buffer =
        after != typed.buffers.begin() &&
        start < std::prev(after)->first + std::max<size_t>(std::prev(after)->second, 1);
    if (!in_buffer) total += length;
  }
  return total;
}

// What the running call holds: the cells of the zone its global lives in, with the
// buffers they own. Measured right after a full collection, which has moved the young
// generation into the zone and freed what earlier calls of the engine left there.
size_t call_holds(JSContext* cx) {
  JS::RootedObject global(cx, t_call.global);
  JS::TabSizes sizes;
  TypedData typed;
  TypedDataVisitor visitor;
  t_typed = &typed;
  bool measured = JS::AddSizeOfTab(cx, global, &malloc_size, &visitor, &sizes);
  t_typed = nullptr;
  if (!measured) return 0;
  return sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_ +
         unreported_typed_data(typed);
}

// New memory the thread may touch within one call, as a multiple of the cap: the bound on
// what the engine holds without reporting it (the working buffers of one operation).
constexpr uint64_t kTouchedPerCap = 8;

// Whether the running call is within its memory cap, measured now if there is reason to:
// a collection that just ended, or new memory the thread touched. In the second case a
// collection runs first, which moves the young generation into the call's zone where the
// report sees it.
bool within_memory(JSContext* cx) {
  CallState& call = t_call;
  bool asked = call.measure_asked.exchange(false);
  uint64_t faults = own_faults();
  if (!asked && faults >= call.faults_at_measure + call.faults_worth_measuring()) asked = true;
  if (!asked && !call.measure_due) return true;
  if ((faults - call.faults_at_start) * page_bytes() > kTouchedPerCap * call.heap_bytes) {
    return false;
  }
  if (asked) JS_GC(cx);
  call.measure_due = false;
  call.faults_at_measure = own_faults();
  return call_holds(cx) <= call.heap_bytes;
}

// Runs on the script's own thread when asked; false ends the script, uncatchably.
bool on_interrupt(JSContext* cx) {
  CallState& call = t_call;
  if (!call.active) return true;
  if (Clock::now() >= call.deadline) {
    call.stopped = CallState::Stop::Time;
    return false;
  }
  if (!within_memory(cx)) {
    call.stopped = CallState::Stop::Memory;
    return false;
  }
  return true;
}

// Collections start when the engine's heap or the buffers its cells own have grown: the
// moments to measure the call. The measurement itself cannot run inside the collection.
void on_gc(JSContext* cx, JSGCStatus status, JS::GCReason, void*) {
  if (status != JSGC_END || !t_call.active) return;
  t_call.measure_due = true;
  JS_RequestInterruptCallback(cx);
}

// The engine's promise jobs, run by the call that queued them before its value is read.
class JobQueue final : public JS::JobQueue {
 public:
  explicit JobQueue(JSContext* cx) : jobs_(cx) {}

  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }

  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    if (jobs_.length() - next_ >= kMaxPendingJobs) {
      JS_ReportErrorASCII(cx, "too many promise jobs are pending");
      return false;
    }
    if (!jobs_.append(job)) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    return true;
  }

  void runJobs(JSContext* cx) override { (void)drain(cx); }
  bool empty() const override { return next_ == jobs_.length(); }

  // Runs the queued jobs in order, the ones they queue included; false (the queue
  // emptied) when one fails.
  bool drain(JSContext* cx) {
    JS::RootedObject job(cx);
    JS::RootedValue ignored(cx);
    while (next_ < jobs_.length()) {
      job = jobs_[next_++];
      if (next_ >= 4096 && next_ * 2 >= jobs_.length()) {
        jobs_.erase(jobs_.begin(), jobs_.begin() + next_);  // keep the vector small
        next_ = 0;
      }
      JSAutoRealm realm(cx, job);
      if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &ignored)) {
        clear();
        return false;
      }
    }
    clear();
    return true;
  }

  void clear() {
    jobs_.clear();
    next_ = 0;
  }

 private:
  // Only the debugger, which no script can reach, saves the queue.
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return nullptr; }

  JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> jobs_;
  size_t next_ = 0;
};

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// The engine context of one script thread, made on its first call and kept.
class Engine {
 public:
  static base::Result<Engine*> current(size_t stack_bytes) {
    thread_local std::unique_ptr<Engine> engine;
    if (!engine) {
      JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
      if (cx == nullptr) return base::Error("cannot create an engine context", kInitRuntime);
      // Before any code runs: recursion stops with an error well before the stack ends.
      JS_SetNativeStackQuota(cx, stack_bytes - kStackMargin);
      // Not needed by templates, and memory it maps lies outside the call's measure.
      JS::ContextOptionsRef(cx).setWasm(false);
      if (!JS::InitSelfHostedCode(cx)) {
        JS_DestroyContext(cx);
        return base::Error("cannot initialise the engine context", kInitRuntime);
      }
      auto made = std::unique_ptr<Engine>(new Engine(cx));
      JS::RealmOptions options;
      made->zone_anchor_ = std::make_unique<JS::PersistentRootedObject>(
          cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
      if (!*made->zone_anchor_) {
        JS_ClearPendingException(cx);
        return base::Error("cannot create the engine's zone", kInitRuntime);
      }
      engine = std::move(made);
    }
    return engine.get();
  }

  ~Engine() {
    jobs_.reset();
    zone_anchor_.reset();
    JS_DestroyContext(cx_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  JSContext* cx() const { return cx_; }
  JobQueue& jobs() { return *jobs_; }
  // An object of the zone that the calls' globals share.
  JS::HandleObject zone_anchor() const { return *zone_anchor_; }

  // Collects the dead globals of earlier calls once they take a little heap, well before
  // the collector's own triggers would: a warm engine stays small.
  void collect_dead_calls() {
    if (JS_GetGCParameter(cx_, JSGC_BYTES) < live_bytes_ + kDeadCallBytes) return;
    JS_GC(cx_);
    live_bytes_ = JS_GetGCParameter(cx_, JSGC_BYTES);
  }

  // Fits the collector to the call's cap.
  void set_heap_cap(size_t heap_bytes) {
    auto capped = static_cast<uint32_t>(std::min<size_t>(heap_bytes, UINT32_MAX));
    JS_SetGCParameter(cx_, JSGC_MAX_BYTES, capped);
    // Buffers owned by cells start a collection, and so a measurement, after growing by
    // an eighth of the cap.
    JS_SetGCParameter(cx_, JSGC_MALLOC_THRESHOLD_BASE,
                      std::max<uint32_t>(1, static_cast<uint32_t>((heap_bytes >> 20) / 8)));
  }

  // Gives back what a call that was stopped, or failed, left behind.
  void release_memory() {
    JS::PrepareForFullGC(cx_);
    JS::NonIncrementalGC(cx_, JS::GCOptions::Shrink, JS::GCReason::API);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Under AddressSanitizer and ThreadSanitizer their allocator holds the memory and
    // glibc's heap is never set up: the first trim would set it up lazily, and two script
    // threads doing that at once corrupt its arena count and abort the process.
    malloc_trim(0);
#endif
  }

 private:
  explicit Engine(JSContext* cx) : cx_(cx), jobs_(std::make_unique<JobQueue>(cx)) {
    JS::SetJobQueue(cx_, jobs_.get());
    JS_AddInterruptCallback(cx_, &on_interrupt);
    JS_SetGCCallback(cx_, &on_gc, nullptr);
    // Whole collections, so that one ends (and the call is measured) before the script
    // goes on.
    JS_SetGCParameter(cx_, JSGC_INCREMENTAL_GC_ENABLED, 0);
    // Each call leaves a small dead global behind: collect early rather than let a
    // thread's heap grow towards its cap between calls.
    JS_SetGCParameter(cx_, JSGC_ALLOCATION_THRESHOLD, 8);
    // Few empty chunks are kept for later calls: an idle engine gives its memory back.
    JS_SetGCParameter(cx_, JSGC_MIN_EMPTY_CHUNK_COUNT, 0);
    JS_SetGCParameter(cx_, JSGC_MAX_EMPTY_CHUNK_COUNT, 2);
    // A script that reaches the heap cap gets a full collection before it is refused,
    // however recently the last one ran.
    JS_SetGCParameter(cx_, JSGC_MIN_LAST_DITCH_GC_PERIOD, 0);
  }

  // The dead calls' heap, with what their cells own outside it, is a few times this.
  static constexpr uint32_t kDeadCallBytes = uint32_t{2} << 20;
  uint32_t live_bytes_ = 0;  // the heap after the last of these collections

  JSContext* cx_;
  std::unique_ptr<JobQueue> jobs_;
  std::unique_ptr<JS::PersistentRootedObject> zone_anchor_;
};

// The texts built by repeat, padStart and padEnd, and the separators of join, are
// checked before the engine builds them: one such call could otherwise take far more
// than the call's whole cap at once, before any measurement can see it.
size_t longest_text() { return std::max<size_t>(t_call.heap_bytes / 2, 1); }

bool refuse_long_text(JSContext* cx) {
  JS_ReportErrorASCII(cx, "the string would be longer than the script's limit of %zu characters",
                      longest_text());
  return false;
}

// Calls the built-in that a guard stands for (kept in the guard's reserved slot).
bool call_original(JSContext* cx, const JS::CallArgs& args) {
  JS::RootedValue original(cx, js::GetFunctionNativeReserved(&args.callee(), 0));
  return JS::Call(cx, args.thisv(), original, JS::HandleValueArray(args), args.rval());
}

bool too_long(double length) { return length > static_cast<double>(longest_text()); }

// The first argument as a number when the method is called on a string with a primitive
// argument (converting one runs no script code); other calls are left to the built-in.
std::optional<double> number_for_string(JSContext* cx, const JS::CallArgs& args) {
  double number = 0;
  if (!args.thisv().isString() || args.length() == 0 || args[0].isObject() ||
      !JS::ToNumber(cx, args[0], &number)) {
    JS_ClearPendingException(cx);  // a symbol: the built-in reports it
    return std::nullopt;
  }
  return number;
}

bool guarded_repeat(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto count = number_for_string(cx, args);
  // String lengths stay far below 2^53, so they are exact as doubles.
  if (count &&
      too_long(*count * static_cast<double>(JS_GetStringLength(args.thisv().toString())))) {
    return refuse_long_text(cx);
  }
  return call_original(cx, args);
}

bool guarded_pad(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto length = number_for_string(cx, args);
  if (length && too_long(*length)) return refuse_long_text(cx);
  return call_original(cx, args);
}

bool guarded_join(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.thisv().isObject() && !js::IsProxy(&args.thisv().toObject())) {
    JS::RootedObject array(cx, &args.thisv().toObject());
    bool is_array = false;
    uint32_t length = 0;
    if (JS::IsArrayObject(cx, array, &is_array) && is_array &&
        JS::GetArrayLength(cx, array, &length) && length > 1) {
      double separator = 1;  // ","
      if (args.length() > 0 && args[0].isString())
        separator = static_cast<double>(JS_GetStringLength(args[0].toString()));
      if (too_long(separator * (length - 1))) return refuse_long_text(cx);
    }
    if (JS_IsExceptionPending(cx)) return false;
  }
  return call_original(cx, args);
}

bool install_guard(JSContext* cx, JSProtoKey key, const char* name, JSNative guard,
                   unsigned nargs) {
  JS::RootedObject proto(cx);
  JS::RootedValue original(cx);
  if (!JS_GetClassPrototype(cx, key, &proto) || !JS_GetProperty(cx, proto, name, &original)) {
    return false;
  }
  JSFunction* fun = js::NewFunctionWithReserved(cx, guard, nargs, 0, name);
  if (fun == nullptr) return false;
  JS::RootedObject object(cx, JS_GetFunctionObject(fun));
  js::SetFunctionNativeReserved(object, 0, original);
  return JS_DefineProperty(cx, proto, name, object, 0);
}

bool install_guards(JSContext* cx) {
  return install_guard(cx, JSProto_String, "repeat", &guarded_repeat, 1) &&
         install_guard(cx, JSProto_String, "padStart", &guarded_pad, 2) &&
         install_guard(cx, JSProto_String, "padEnd", &guarded_pad, 2) &&
         install_guard(cx, JSProto_Array, "join", &guarded_join, 1);
}

// A fresh global with the language's standard objects, or nullptr. The globals of an
// engine share one zone: a zone of their own would cost each call many arenas, and so
// frequent collections. They are no less apart: each is a realm and compartment of its
// own, and no wrapper between them is ever made.
JSObject* new_global(JSContext* cx, JS::HandleObject zone_anchor) {
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentInExistingZone(zone_anchor);
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  // The other standard objects resolve on first use through the global's class hooks: a
  // call that touches only arithmetic never builds Date, RegExp or Intl.
  return global;
}

constexpr std::string_view kMemoryLimit = "the script exceeded its memory limit (out of memory)";

// The pending exception (or interruption) as text.
std::string take_exception(JSContext* cx) {
  // A deadline that has passed explains whatever the interruption left behind (a
  // matcher reports it as too much recursion).
  if (t_call.stopped == CallState::Stop::Time || Clock::now() >= t_call.deadline) {
    return std::string(detail::kTimeLimit);
  }
  if (t_call.stopped == CallState::Stop::Memory || !JS_IsExceptionPending(cx)) {
    return std::string(kMemoryLimit);
  }
  JS::ExceptionStack stack(cx);
  if (!JS::StealPendingExceptionStack(cx, &stack)) return "unknown exception";
  JS::ErrorReportBuilder report(cx);
  if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
    JS_ClearPendingException(cx);
    return "unknown exception";
  }
  const char* text = report.toStringResult().c_str();
  std::string out = text == nullptr ? "unknown exception" : text;
  if (out.find("out of memory") != std::string::npos) return std::string(kMemoryLimit);
  return out;
}

// Marks the call active on this thread, with the watchdog armed, however it ends.
class CallScope {
 public:
  CallScope(JSContext* cx, JSObject* global, Clock::time_point deadline, size_t heap_bytes) {
    t_call.begin(deadline, heap_bytes, global);
    id_ = Watchdog::instance().arm(cx, &t_call);
  }
  ~CallScope() {
    Watchdog::instance().disarm(id_);
    t_call.active = false;
    t_call.global = nullptr;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  uint64_t id_;
};

struct Call {
  std::string_view source;
  std::string_view file_name;
  const std::vector<Global>& globals;
  const Limits& limits;
  Clock::time_point deadline;
};

base::Result<nlohmann::json> evaluate(JSContext* cx, JobQueue& jobs, JS::HandleObject zone_anchor,
                                      const Call& call) {
  JS::RootedObject global(cx, new_global(cx, zone_anchor));
  if (!global) return base::Error("cannot create a global object", kInitContext);
  JSAutoRealm realm(cx, global);
  // Interruptions asked for after the previous call ended are dropped here, with no call
  // active (and within a realm, as the engine needs), rather than met by this call.
  (void)JS_CheckForInterrupt(cx);
  JS_ClearPendingException(cx);
  CallScope scope(cx, global, call.deadline, call.limits.heap_bytes);
  if (!install_guards(cx)) {
    return base::Error("cannot prepare the global object: " + take_exception(cx), kInitContext);
  }

  JS::RootedValue value(cx);
  for (const auto& [name, json] : call.globals) {
    std::string error;
    if (!detail::to_js(cx, *json, &value, error)) {
      JS_ClearPendingException(cx);
      return base::Error(error, kArgument);
    }
    JS::RootedString key(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(name.data(), name.size())));
    JS::RootedId id(cx);
    if (!key || !JS_StringToId(cx, key, &id) ||
        !JS_DefinePropertyById(cx, global, id, value, JSPROP_ENUMERATE)) {
      JS_ClearPendingException(cx);
      return base::Error("cannot define the global " + name, kArgument);
    }
  }

  if (call.source.find('\0') != std::string_view::npos) {
    return base::Error("the script text holds a NUL character", kExecute);
  }
  std::string file(call.file_name);
  JS::CompileOptions compile(cx);
  compile.setFileAndLine(file.c_str(), 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, call.source.data(), call.source.size(), JS::SourceOwnership::Borrowed)) {
    JS_ClearPendingException(cx);
    return base::Error("cannot read the script text", kExecute);
  }
  JS::RootedValue result(cx);
  if (!JS::Evaluate(cx, compile, text, &result) || !jobs.drain(cx)) {
    std::string why = take_exception(cx);
    JS_ClearPendingException(cx);
    return base::Error(why, kExecute);
  }
  // A collection the script asked for but did not reach yet runs now, and is measured.
  JS_MaybeGC(cx);
  if (!within_memory(cx)) return base::Error(std::string(kMemoryLimit), kExecute);
  auto converted = detail::from_js(cx, result, {call.limits.heap_bytes, call.deadline});
  if (!converted.ok()) {
    JS_ClearPendingException(cx);
    return base::Error(converted.error().one_line(), kExecute);
  }
  return converted;
}

// Runs one call on the current script thread.
base::Result<nlohmann::json> run_here(const Call& call, size_t stack_bytes) {
  Engine* engine = KIV_TRY(Engine::current(stack_bytes));
  JSContext* cx = engine->cx();
  engine->collect_dead_calls();
  engine->set_heap_cap(call.limits.heap_bytes);
  auto result = evaluate(cx, engine->jobs(), engine->zone_anchor(), call);
  bool stopped = t_call.stopped != CallState::Stop::None;
  // A call that touched much new memory leaves it to the process, not to the engine.
  bool large = (own_faults() - t_call.faults_at_start) >= t_call.faults_worth_measuring();
  engine->jobs().clear();
  JS::ClearKeptObjects(cx);
  if (stopped || large || (!result.ok() && result.error().message() == kMemoryLimit)) {
    engine->release_memory();
  } else {
    JS_MaybeGC(cx);
  }
  return result;
}

// The engine and its threads, started on the first script call; a server that runs no
// script loads no engine.
class Service {
 public:
  static base::Result<Service*> get() {
    static Service* service = start();
    if (service == nullptr) return base::Error("the engine did not initialise", kInitRuntime);
    return service;
  }

  ScriptThreads& threads() { return *threads_; }

 private:
  static Service* start() {
    if (!JS_Init()) return nullptr;
    auto* service = new Service();  // lives until the process ends
    try {
      service->threads_ = std::make_unique<ScriptThreads>(
          ScriptThreads::Options{script_thread_count(), kStackBytes, kQueueCapacity});
    } catch (const std::exception&) {
      return nullptr;
    }
    // The threads end (each destroying its engine) before the engine shuts down.
    std::atexit([] {
      service_at_exit()->threads_->stop();
      JS_ShutDown();
    });
    service_at_exit() = service;
    return service;
  }
  static Service*& service_at_exit() {
    static Service* service = nullptr;
    return service;
  }

  std::unique_ptr<ScriptThreads> threads_;
};

// The engine's side of run_script (script.hpp), which the facade reaches through the
// module's table; `deadline` is when the call must end, counted from the facade's call.
base::Result<nlohmann::json> run_in_engine(std::string_view source, std::string_view file_name,
                                           const std::vector<Global>& globals, const Limits& limits,
                                           std::chrono::steady_clock::time_point deadline) {
  Service* service = KIV_TRY(Service::get());
  Call call{source, file_name, globals, limits, deadline};
  std::optional<base::Result<nlohmann::json>> result;
  size_t stack_bytes = service->threads().stack_bytes();
  std::function<void()> task = [&] { result.emplace(run_here(call, stack_bytes)); };
  switch (service->threads().run(task, deadline)) {
    case ScriptThreads::Outcome::Ran:
      return std::move(*result);
    case ScriptThreads::Outcome::Full:
      return base::Error("too many scripts are waiting for a script thread", kBusy);
    case ScriptThreads::Outcome::Expired:
      return base::Error("the script waited for a script thread past its time limit", kBusy);
    case ScriptThreads::Outcome::Stopping:
      break;
  }
  return base::Error("the script threads are stopping", kBusy);
}

}  // namespace

}  // namespace scripting

// The module's entry (base/module.hpp).
extern "C" const void* kiv_script_module() {
  static const scripting::detail::ScriptModule module{scripting::detail::kScriptModuleVersion,
                                                      &scripting::run_in_engine};
  return &module;
}
