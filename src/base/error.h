// Errors are values returned beside results. An empty Error means success;
// `if (err)` reads like Go's `if err != nil`. Both Error and Result are
// [[nodiscard]]: a failure nobody looks at is a bug waiting to be reported
// as success, so dropping one takes an explicit IgnoreError with a reason.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nubrix {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : detail_(std::make_shared<Detail>(Detail{std::move(text), {}})) {}
  // An error that also carries a typed payload, so callers can tell kinds
  // apart with Is<T>() / As<T>() (CancelError, JsonRpcError, disk errors...).
  template <class T>
  Error(std::string text, T payload)
      : detail_(std::make_shared<Detail>(Detail{std::move(text), std::any(std::move(payload))})) {}

  explicit operator bool() const { return detail_ != nullptr; }
  bool IsNil() const { return detail_ == nullptr; }

  // The error's text; empty for no error.
  const std::string& Text() const {
    static const std::string kEmpty;
    return detail_ ? detail_->text : kEmpty;
  }

  template <class T>
  const T* As() const {
    return detail_ ? std::any_cast<T>(&detail_->payload) : nullptr;
  }
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }

  // Same kind, text prefixed the way fmt.Errorf("...: %w") would.
  Error Wrap(std::string_view prefix) const {
    if (!detail_) return {};
    Error e;
    e.detail_ = std::make_shared<Detail>(Detail{std::string(prefix) + ": " + detail_->text, detail_->payload});
    return e;
  }

  friend bool operator==(const Error& a, const Error& b) {
    if (!a.detail_ || !b.detail_) return a.detail_ == b.detail_;
    return a.detail_->text == b.detail_->text;
  }

 private:
  struct Detail {
    std::string text;
    std::any payload;
  };
  std::shared_ptr<const Detail> detail_;
};

// Go's (value, error) pair; use with structured bindings:
//   auto [data, err] = ReadSomething();
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return !err; }
};

// Drops an error on purpose. `why` says why nothing needs doing (it is
// there for the reader; the call compiles to nothing).
inline void IgnoreError(const Error& /*err*/, std::string_view /*why*/) {}
template <class T>
void IgnoreError(const Result<T>& /*res*/, std::string_view /*why*/) {}

// Payload of the error every cancelled task returns ("canceled").
struct CancelError {};
inline Error MakeCancelError() { return Error("canceled", CancelError{}); }

}  // namespace nubrix
