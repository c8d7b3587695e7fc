// Printf-style formatting with Go's verbs, used by every log line, error and
// phrase of the agent: %v %s %d %x %X %t %q %c %f %g %e %%, flags "-+# 0",
// widths and precisions ("%06d", "%0.1f", "%*d" is not supported) and
// explicit argument indexes ("%[2]s").
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace nubrix {

class FmtArg;

// A record printed by %v as "{field field ...}", the way Go prints structs.
struct FmtRecord {
  std::vector<FmtArg> fields;
};

// Types can opt into %v with a member `std::string GoString() const`.
template <class T>
concept GoStringer = requires(const T& t) {
  { t.GoString() } -> std::convertible_to<std::string>;
};

class FmtArg {
 public:
  struct Nil {};
  struct Bytes {
    std::vector<uint8_t> data;
  };
  struct List {
    std::vector<FmtArg> items;
  };
  struct Duration {
    int64_t nanos;
  };
  struct ErrorValue {
    std::string text;
  };
  using Value = std::variant<Nil, bool, int64_t, uint64_t, double, std::string, Bytes, List,
                             FmtRecord, Duration, ErrorValue>;

  FmtArg() : v_(Nil{}) {}
  FmtArg(std::nullptr_t) : v_(Nil{}) {}
  FmtArg(bool b) : v_(b) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  FmtArg(T i) : v_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FmtArg(T u) : v_(static_cast<uint64_t>(u)) {}
  FmtArg(char c) : v_(static_cast<int64_t>(c)) {}
  FmtArg(float f) : v_(static_cast<double>(f)) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(const char* s) : v_(std::string(s ? s : "")) {}
  FmtArg(std::string s) : v_(std::move(s)) {}
  FmtArg(std::string_view s) : v_(std::string(s)) {}
  FmtArg(const Error& e) : v_(e ? Value(ErrorValue{e.Text()}) : Value(Nil{})) {}
  FmtArg(std::span<const uint8_t> b) : v_(Bytes{{b.begin(), b.end()}}) {}
  FmtArg(const std::vector<uint8_t>& b) : v_(Bytes{b}) {}
  template <size_t N>
  FmtArg(const std::array<uint8_t, N>& b) : v_(Bytes{{b.begin(), b.end()}}) {}
  template <class Rep, class Period>
  FmtArg(std::chrono::duration<Rep, Period> d)
      : v_(Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()}) {}
  FmtArg(FmtRecord r) : v_(std::move(r)) {}
  template <class T>
    requires(!std::same_as<T, uint8_t>)
  FmtArg(const std::vector<T>& items) : v_(List{{items.begin(), items.end()}}) {}
  template <class T>
  FmtArg(const std::optional<T>& o) : v_(o ? FmtArg(*o).v_ : Value(Nil{})) {}
  template <GoStringer T>
  FmtArg(const T& t) : v_(std::string(t.GoString())) {}

  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Formats `format` with `args` exactly as Go's fmt.Sprintf would for the
// supported verbs, including Go's "%!verb(type=value)" and "%!d(MISSING)"
// error forms.
std::string SprintfArgs(std::string_view format, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, A&&... args) {
  const FmtArg list[] = {FmtArg(std::forward<A>(args))..., FmtArg()};
  return SprintfArgs(format, std::span<const FmtArg>(list, sizeof...(A)));
}

// fmt.Errorf: an error whose text is the formatted string.
template <class... A>
Error Errorf(std::string_view format, A&&... args) {
  return Error(Sprintf(format, std::forward<A>(args)...));
}

// Go's default text form of one value (what %v prints).
std::string GoValueString(const FmtArg& arg);

// Go's time.Duration.String(): "1h2m3.5s", "150ms", "0s".
std::string GoDurationString(int64_t nanos);

}  // namespace nubrix
