/*
 * Converts between nlohmann JSON values and SpiderMonkey values. to_js walks the JSON recursively,
 * building rooted arrays and objects, and reports failure by false and a text. from_js gives each
 * call its own Reader, whose value() picks by kind and recurses through array() and object().
 * Every step of that walk charges the same byte counter, which also paces the checks of the
 * deadline. Properties are read from their descriptors, so a getter is met as data and refused.
 */
#include "scripting/script_value.hpp"

#include <js/Array.h>
#include <js/CharacterEncoding.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/String.h>
#include <js/Value.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace scripting::detail {
namespace {

// Values nested deeper than this (a cycle among them) are refused rather than walked.
constexpr int kMaxDepth = 200;

// Property names go to the engine as UTF-16, so object keys are decoded here. The input has to be
// valid UTF-8: the lead byte alone sets the length, and the following bytes are not checked. A
// sequence cut off by the end of the text uses the bytes that are there.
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
    // Each following byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    // Code points past the 16-bit range take a surrogate pair: U+1F600 leaves 0xF600, whose high
    // bits 0x3D give 0xD83D and whose low bits 0x200 give 0xDE00.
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

// Converts one value and, through itself, its children. `out` is set only just before a true
// return, so a failure deep inside leaves the caller's value as it was. The outermost value has
// depth 0, and one at depth 201 is refused, leaves included.
bool to_js_at(JSContext* cx, const nlohmann::json& v, JS::MutableHandleValue out, int depth,
              std::string& error) {
  if (depth > kMaxDepth) {
    error = kTooDeep;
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
      // Integers outside 32 bits become doubles, as script numbers are: 2147483648 is still exact,
      // but past 2^53 neighbouring integers can round to the same number.
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()) {
        out.setInt32(static_cast<int32_t>(i));
      } else {
        out.setDouble(static_cast<double>(i));
      }
      return true;
    }
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // 9223372036854775807 still passes, rounded to a double; 9223372036854775808 is refused.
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
      // Rooted, because making the children allocates and a garbage collection may then move or
      // free an object that no root holds.
      JS::RootedObject array(cx, JS::NewArrayObject(cx, v.size()));
      if (!array) {
        error = "cannot make an array";
        return false;
      }
      JS::RootedValue element(cx);
      for (size_t i = 0; i < v.size(); ++i) {
        if (!to_js_at(cx, v[i], &element, depth + 1, error)) return false;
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
        if (!to_js_at(cx, *it, &member, depth + 1, error)) return false;
        std::u16string name = utf16(it.key());
        // Defines the member instead of assigning it, so a key such as "__proto__" becomes an
        // ordinary own property and sets no prototype.
        if (!JS_DefineUCProperty(cx, object, name.data(), name.size(), member, JSPROP_ENUMERATE)) {
          error = "cannot set an object member";
          return false;
        }
      }
      out.setObject(*object);
      return true;
    }
    case nlohmann::json::value_t::binary:
      // Leaves the switch for the shared error below, which the other kinds never reach because
      // they return.
      break;
  }
  error = "unsupport value type";
  return false;
}

// What the reader counts for each value it builds, besides the bytes of texts: about what
// a JSON node, and a member of an object, hold.
constexpr size_t kValueCost = 16;
// For example, {a: 1} costs 97: 16 for the object, 1 for the name, 64 for the member and 16 for
// the number.
constexpr size_t kMemberCost = 64;
// The clock is read once per this many values.
constexpr unsigned kClockEvery = 1024;

// The state of a single conversion. `used_` never exceeds `limits_.bytes`, because spend refuses
// before it adds; the subtractions of the two here rely on that to stay clear of wrapping around.
class Reader {
 public:
  Reader(JSContext* cx, const ReadLimits& limits) : cx_(cx), limits_(limits) {}

  // Pays for the value before looking at it, then maps it by kind. Undefined, NaN and the
  // infinities have no JSON form and become null. The order of the object checks matters: the
  // proxy test comes before anything that inspects the object.
  base::Result<nlohmann::json> value(JS::HandleValue v, int depth) {
    KIV_TRY(spend(kValueCost));
    if (v.isUndefined() || v.isNull()) return nlohmann::json(nullptr);
    if (v.isBoolean()) return nlohmann::json(v.toBoolean());
    if (v.isInt32()) return nlohmann::json(static_cast<int64_t>(v.toInt32()));
    if (v.isDouble()) {
      double d = v.toDouble();
      if (!std::isfinite(d)) return nlohmann::json(nullptr);
      return nlohmann::json(d);
    }
    if (v.isString()) return nlohmann::json(KIV_TRY(text(v.toString())));
    if (!v.isObject()) return base::Error(std::string(kUnsupported));  // symbol, big integer
    // Only objects and arrays are held to this: they may lie at depths 0 to 199, while a plain
    // leaf may still lie at 200. This also ends the walk of a cycle.
    if (depth >= kMaxDepth) return base::Error(std::string(kTooDeep));
    JS::RootedObject obj(cx_, &v.toObject());
    // A proxy's traps are script code that could loop or lie about the target.
    if (js::IsProxy(obj)) return base::Error(std::string(kProxy));
    if (JS_ObjectIsFunction(obj)) return base::Error(std::string(kUnsupported));
    bool is_array = false;
    if (!JS::IsArrayObject(cx_, obj, &is_array)) return engine_error("cannot inspect a value");
    if (is_array) return array(obj, depth);
    return object(obj, depth);
  }

  // A text of the engine as UTF-8, counted before it is flattened or copied.
  base::Result<std::string> text(JSString* s) {
    JS::RootedString str(cx_, s);
    // The length in UTF-16 units is known without flattening, and the UTF-8 form is never shorter,
    // so an oversized text is refused before it costs memory.
    KIV_TRY(spend(JS_GetStringLength(str)));
    JSLinearString* linear = JS_EnsureLinearString(cx_, str);
    if (linear == nullptr) return engine_error("cannot read a string");
    size_t length = JS::GetDeflatedUTF8StringLength(linear);
    // Charges only what UTF-8 adds to the units already paid for: two Chinese characters cost 2
    // above and 4 here, 6 bytes in all.
    KIV_TRY(spend(length - std::min<size_t>(length, JS_GetStringLength(str))));
    std::string out(length, '\0');
    auto done =
        JS_EncodeStringToUTF8BufferPartial(cx_, str, mozilla::Span<char>(out.data(), length));
    if (!done) return engine_error("cannot read a string");
    // The second number of the result is the count of bytes written, so the text ends where the
    // encoder stopped.
    out.resize(mozilla::Get<1>(*done));
    return out;
  }

 private:
  base::Status spend(size_t bytes) {
    // Compared with what is left, not as a sum, so that a huge `bytes` cannot overflow.
    if (bytes > limits_.bytes - used_) return base::Error(std::string(kTooLarge));
    used_ += bytes;
    // Counts calls, not values: a text makes two and an object member one more. Reaching the
    // deadline exactly already counts as past it.
    if (++values_ % kClockEvery == 0 && std::chrono::steady_clock::now() >= limits_.deadline) {
      return base::Error(std::string(kTimeLimit));
    }
    return {};
  }

  base::Error engine_error(const char* what) {
    // The failure travels on as a base::Error, so the engine's own exception must not stay pending
    // for whatever uses the context next.
    JS_ClearPendingException(cx_);
    return base::Error(what);
  }

  // The own data property `id` of `obj`: undefined when absent; accessors are refused.
  base::Status data_property(JS::HandleObject obj, JS::HandleId id, JS::MutableHandleValue out) {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
    // Asks for the descriptor instead of the value: a plain read would call a getter and climb the
    // prototype chain.
    if (!JS_GetOwnPropertyDescriptorById(cx_, obj, id, &desc)) {
      return engine_error("cannot read an object");
    }
    if (desc.isNothing()) {
      out.setUndefined();
      return {};
    }
    if (desc->isAccessorDescriptor()) return base::Error(std::string(kAccessor));
    out.set(desc->value());
    return {};
  }

  // Elements 0 to length - 1; holes read as undefined, as the prototype is not consulted.
  base::Result<nlohmann::json> array(JS::HandleObject obj, int depth) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx_, obj, &length)) return engine_error("cannot read an array");
    // A length costs nothing to set: count the elements before walking them.
    if (size_t{length} > (limits_.bytes - used_) / kValueCost) {
      // Holes count as well, since each will cost a value of its own. With a limit of 1600 and 16
      // spent on the array itself, 99 elements pass and 100 do not.
      return base::Error(std::string(kTooLarge));
    }
    nlohmann::json out = nlohmann::json::array();
    JS::RootedId id(cx_);
    JS::RootedValue element(cx_);
    for (uint32_t i = 0; i < length; ++i) {
      if (!JS_IndexToId(cx_, i, &id)) return engine_error("cannot read an array");
      KIV_TRY(data_property(obj, id, &element));
      out.push_back(KIV_TRY(value(element, depth + 1)));
    }
    return out;
  }

  // How many index properties `obj` shows without holding them (typed arrays, strings).
  base::Result<size_t> virtual_indices(JS::HandleObject obj) {
    // A large typed array would yield one key per element, so object() needs this number before it
    // lists the keys.
    if (JS_IsTypedArrayObject(obj)) return JS_GetTypedArrayLength(obj);
    js::ESClass cls;
    if (!JS::GetBuiltinClass(cx_, obj, &cls)) return engine_error("cannot inspect a value");
    if (cls != js::ESClass::String) return size_t{0};
    // A string object's own length is a data property: reading it runs no script code.
    JS::RootedId id(cx_, JS::PropertyKey::NonIntAtom(JS_AtomizeAndPinString(cx_, "length")));
    JS::RootedValue length(cx_);
    KIV_TRY(data_property(obj, id, &length));
    return length.isInt32() ? static_cast<size_t>(length.toInt32()) : size_t{0};
  }

  base::Result<nlohmann::json> object(JS::HandleObject obj, int depth) {
    size_t indices = KIV_TRY(virtual_indices(obj));
    // Checked before the key list is built, as that list takes memory the budget does not see.
    // With 6400 bytes left, 100 indices pass and 101 do not.
    if (indices > (limits_.bytes - used_) / kMemberCost) return base::Error(std::string(kTooLarge));
    JS::RootedIdVector ids(cx_);
    // Own keys only, but hidden ones too, so a non-enumerable getter also makes the read fail. A
    // String object holding "ab" reads as members 0, 1 and length.
    if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY | JSITER_HIDDEN, &ids)) {
      return engine_error("cannot read an object");
    }
    nlohmann::json out = nlohmann::json::object();
    JS::RootedId id(cx_);
    JS::RootedValue member(cx_);
    for (size_t i = 0; i < ids.length(); ++i) {
      id = ids[i];
      std::string name;
      if (id.isString()) {
        name = KIV_TRY(text(id.toString()));
      } else if (id.isInt()) {
        // The engine keeps index-like keys as integers; JSON needs them as text, so key 7 becomes
        // "7".
        name = std::to_string(id.toInt());
      } else {
        continue;  // symbols
      }
      KIV_TRY(spend(kMemberCost));
      KIV_TRY(data_property(obj, id, &member));
      // The right side is evaluated first, so a value that fails adds no member, and the name is
      // moved only once the value exists.
      out[std::move(name)] = KIV_TRY(value(member, depth + 1));
    }
    return out;
  }

  JSContext* cx_;
  ReadLimits limits_;
  size_t used_ = 0;
  unsigned values_ = 0;
};

}  // namespace

bool to_js(JSContext* cx, const nlohmann::json& v, JS::MutableHandleValue out, std::string& error) {
  return to_js_at(cx, v, out, 0, error);
}

base::Result<nlohmann::json> from_js(JSContext* cx, JS::HandleValue v, const ReadLimits& limits) {
  // A fresh Reader for each call: the budget starts at zero and is not shared between conversions.
  Reader reader(cx, limits);
  return reader.value(v, 0);
}

}  // namespace scripting::detail
