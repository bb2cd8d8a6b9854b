#include "scripting/script.hpp"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/Value.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace scripting {
namespace {

// Values nested deeper than this (a cycle among them) are refused rather than walked.
constexpr int kMaxDepth = 200;

// Asks every running script's context to look at its limits, every few milliseconds:
// the interrupt callback on the script's own thread decides whether it stops.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* dog = new Watchdog();  // lives until the process ends
    return *dog;
  }

  uint64_t arm(JSContext* cx) {
    std::lock_guard lock(mu_);
    uint64_t id = ++next_id_;
    armed_[id] = cx;
    cv_.notify_one();
    return id;
  }

  void disarm(uint64_t id) {
    std::lock_guard lock(mu_);
    armed_.erase(id);
  }

 private:
  static constexpr std::chrono::milliseconds kTick{20};

  Watchdog() : thread_([this] { run(); }) { thread_.detach(); }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      if (armed_.empty()) {
        cv_.wait(lock);
        continue;
      }
      for (auto& [id, cx] : armed_) JS_RequestInterruptCallback(cx);
      cv_.wait_for(lock, kTick);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, JSContext*> armed_;
  uint64_t next_id_ = 0;
  std::thread thread_;
};

// The resident size of the process, in bytes (0 when unknown).
size_t resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The limits of the call running on this thread.
struct CallLimits {
  std::chrono::steady_clock::time_point deadline;
  size_t resident_at_start = 0;
  size_t heap_bytes = 0;
  enum class Stop { None, Time, Memory } stopped = Stop::None;
};
thread_local CallLimits t_call;

bool init_engine_once() {
  static const bool ok = [] {
    if (!JS_Init()) return false;
    // The engine's helper threads must stop before its own statics are destroyed.
    std::atexit([] { JS_ShutDown(); });
    return true;
  }();
  return ok;
}

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// The engine context of one thread.
class ThreadEngine {
 public:
  static base::Result<ThreadEngine*> get(size_t heap_bytes) {
    thread_local std::unique_ptr<ThreadEngine> engine;
    if (!engine) {
      if (!init_engine_once()) return base::Error("the engine did not initialise", kInitRuntime);
      JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
      if (cx == nullptr) return base::Error("cannot create an engine context", kInitRuntime);
      if (!JS::InitSelfHostedCode(cx)) {
        JS_DestroyContext(cx);
        return base::Error("cannot initialise the engine context", kInitRuntime);
      }
      JS_AddInterruptCallback(cx, &ThreadEngine::on_interrupt);
      // Each call leaves a small dead global behind: collect early rather than let a
      // thread's heap grow towards its cap between calls.
      JS_SetGCParameter(cx, JSGC_ALLOCATION_THRESHOLD, 8);
      engine.reset(new ThreadEngine(cx));
    }
    JS_SetGCParameter(engine->cx_, JSGC_MAX_BYTES, static_cast<uint32_t>(heap_bytes));
    return engine.get();
  }

  ~ThreadEngine() { JS_DestroyContext(cx_); }
  JSContext* cx() const { return cx_; }

 private:
  explicit ThreadEngine(JSContext* cx) : cx_(cx) {}
  // Runs on the script's own thread when the watchdog asks; false ends the script.
  // The heap cap of the collector covers the engine's cells; the resident-size check
  // also covers the element and string buffers it allocates elsewhere.
  static bool on_interrupt(JSContext*) {
    if (std::chrono::steady_clock::now() >= t_call.deadline) {
      t_call.stopped = CallLimits::Stop::Time;
      return false;
    }
    size_t now = resident_bytes();
    if (now > t_call.resident_at_start && now - t_call.resident_at_start > t_call.heap_bytes) {
      t_call.stopped = CallLimits::Stop::Memory;
      return false;
    }
    return true;
  }
  JSContext* cx_;
};

std::u16string utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The pending exception (or interruption) as text.
std::string take_exception(JSContext* cx) {
  if (t_call.stopped == CallLimits::Stop::Time) return "the script ran past its time limit";
  if (t_call.stopped == CallLimits::Stop::Memory || !JS_IsExceptionPending(cx)) {
    return "the script exceeded its memory limit (out of memory)";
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
  if (out == "out of memory" || out.find("out of memory") != std::string::npos) {
    return "the script exceeded its memory limit (out of memory)";
  }
  return out;
}

bool to_js(JSContext* cx, const nlohmann::json& v, JS::MutableHandleValue out, int depth,
           std::string& error) {
  if (depth > kMaxDepth) {
    error = "value nested too deeply";
    return false;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.setNull();
      return true;
    case nlohmann::json::value_t::boolean:
      out.setBoolean(v.get<bool>());
      return true;
    case nlohmann::json::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
        out.setInt32(static_cast<int32_t>(i));
      } else {
        out.setDouble(static_cast<double>(i));
      }
      return true;
    }
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        error = "invalid f64 number format";
        return false;
      }
      if (u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        out.setInt32(static_cast<int32_t>(u));
      } else {
        out.setDouble(static_cast<double>(u));
      }
      return true;
    }
    case nlohmann::json::value_t::number_float:
      out.set(JS::NumberValue(v.get<double>()));
      return true;
    case nlohmann::json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(s.data(), s.size()));
      if (str == nullptr) {
        error = "cannot make a string";
        return false;
      }
      out.setString(str);
      return true;
    }
    case nlohmann::json::value_t::array: {
      JS::RootedObject array(cx, JS::NewArrayObject(cx, v.size()));
      if (!array) {
        error = "cannot make an array";
        return false;
      }
      JS::RootedValue element(cx);
      for (size_t i = 0; i < v.size(); ++i) {
        if (!to_js(cx, v[i], &element, depth + 1, error)) return false;
        if (!JS_SetElement(cx, array, static_cast<uint32_t>(i), element)) {
          error = "cannot set an array element";
          return false;
        }
      }
      out.setObject(*array);
      return true;
    }
    case nlohmann::json::value_t::object: {
      JS::RootedObject object(cx, JS_NewPlainObject(cx));
      if (!object) {
        error = "cannot make an object";
        return false;
      }
      JS::RootedValue member(cx);
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!to_js(cx, *it, &member, depth + 1, error)) return false;
        std::u16string name = utf16(it.key());
        if (!JS_DefineUCProperty(cx, object, name.data(), name.size(), member, JSPROP_ENUMERATE)) {
          error = "cannot set an object member";
          return false;
        }
      }
      out.setObject(*object);
      return true;
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  error = "unsupport value type";
  return false;
}

base::Result<std::string> string_of(JSContext* cx, JSString* s) {
  JS::RootedString rooted(cx, s);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rooted);
  if (!chars) return base::Error("cannot read a string");
  return std::string(chars.get());
}

base::Result<nlohmann::json> from_js(JSContext* cx, JS::HandleValue v, int depth) {
  if (depth > kMaxDepth) return base::Error("value nested too deeply");
  if (v.isUndefined() || v.isNull()) return nlohmann::json(nullptr);
  if (v.isBoolean()) return nlohmann::json(v.toBoolean());
  if (v.isInt32()) return nlohmann::json(static_cast<int64_t>(v.toInt32()));
  if (v.isDouble()) {
    double d = v.toDouble();
    if (!std::isfinite(d)) return nlohmann::json(nullptr);
    return nlohmann::json(d);
  }
  if (v.isString()) return nlohmann::json(KIV_TRY(string_of(cx, v.toString())));
  if (!v.isObject()) return base::Error("unsupport value type");  // symbol, big integer
  JS::RootedObject obj(cx, &v.toObject());
  if (JS_ObjectIsFunction(obj)) return base::Error("unsupport value type");
  bool is_array = false;
  if (!JS::IsArrayObject(cx, obj, &is_array)) return base::Error("cannot inspect a value");
  if (is_array) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, obj, &length)) return base::Error("cannot read an array");
    nlohmann::json out = nlohmann::json::array();
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; ++i) {
      if (!JS_GetElement(cx, obj, i, &element)) return base::Error("cannot read an array");
      out.push_back(KIV_TRY(from_js(cx, element, depth + 1)));
    }
    return out;
  }
  JS::RootedIdVector ids(cx);
  if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) {
    return base::Error("cannot read an object");
  }
  nlohmann::json out = nlohmann::json::object();
  JS::RootedId id(cx);
  JS::RootedValue member(cx);
  for (size_t i = 0; i < ids.length(); ++i) {
    id = ids[i];
    std::string name;
    if (id.isString()) {
      name = KIV_TRY(string_of(cx, id.toString()));
    } else if (id.isInt()) {
      name = std::to_string(id.toInt());
    } else {
      continue;  // symbols
    }
    if (!JS_GetPropertyById(cx, obj, id, &member)) return base::Error("cannot read an object");
    out[name] = KIV_TRY(from_js(cx, member, depth + 1));
  }
  return out;
}

// A fresh global with the language's standard objects, or nullptr.
JSObject* new_global(JSContext* cx) {
  JS::RealmOptions options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr,
                                                 JS::FireOnNewGlobalHook, options));
  if (!global) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  // The standard objects resolve on first use through the global's class hooks: a call
  // that touches only arithmetic never builds Date, RegExp or Intl.
  return global;
}

// Disarms the watchdog however the call ends.
class DeadlineScope {
 public:
  DeadlineScope(JSContext* cx, const Limits& limits) {
    t_call.deadline = std::chrono::steady_clock::now() + limits.deadline;
    t_call.resident_at_start = resident_bytes();
    t_call.heap_bytes = limits.heap_bytes;
    t_call.stopped = CallLimits::Stop::None;
    id_ = Watchdog::instance().arm(cx);
  }
  ~DeadlineScope() { Watchdog::instance().disarm(id_); }
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  uint64_t id_;
};

}  // namespace

base::Result<nlohmann::json> run_script(std::string_view source, std::string_view file_name,
                                        const std::vector<Global>& globals,
                                        const Limits& limits) {
  ThreadEngine* engine = KIV_TRY(ThreadEngine::get(limits.heap_bytes));
  JSContext* cx = engine->cx();

  // Every call leaves a dead global behind; the collector frees them, and a full
  // collection makes room when a new global does not fit under the heap cap.
  JS::RootedObject global(cx, new_global(cx));
  if (!global) {
    JS_GC(cx);
    global = new_global(cx);
  }
  if (!global) return base::Error("cannot create a global object", kInitContext);
  JSAutoRealm realm(cx, global);
  struct CollectAfter {
    JSContext* cx;
    ~CollectAfter() { JS_MaybeGC(cx); }
  } collect_after{cx};

  JS::RootedValue value(cx);
  for (const auto& [name, json] : globals) {
    std::string error;
    if (!to_js(cx, *json, &value, 0, error)) {
      JS_ClearPendingException(cx);
      return base::Error(error, kArgument);
    }
    std::u16string wide = utf16(name);
    if (!JS_DefineUCProperty(cx, global, wide.data(), wide.size(), value, JSPROP_ENUMERATE)) {
      JS_ClearPendingException(cx);
      return base::Error("cannot define the global " + name, kArgument);
    }
  }

  if (source.find('\0') != std::string_view::npos) {
    return base::Error("the script text holds a NUL character", kExecute);
  }
  std::string file(file_name);
  JS::CompileOptions compile(cx);
  compile.setFileAndLine(file.c_str(), 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
    JS_ClearPendingException(cx);
    return base::Error("cannot read the script text", kExecute);
  }
  JS::RootedValue result(cx);
  bool ran;
  {
    DeadlineScope deadline(cx, limits);
    ran = JS::Evaluate(cx, compile, text, &result);
  }
  if (!ran) {
    std::string why = take_exception(cx);
    JS_ClearPendingException(cx);
    return base::Error(why, kExecute);
  }
  auto converted = from_js(cx, result, 0);
  if (!converted.ok()) {
    JS_ClearPendingException(cx);
    return base::Error(converted.error().one_line(), kExecute);
  }
  return converted;
}

}  // namespace scripting
