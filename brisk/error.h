// Error values of the system.
//
// An `Err` is a shared pointer to an immutable `Error`; an empty `Err` means success. An `Error`
// holds a text and may wrap an inner error that `Unwrap()` yields. Other components derive their
// own errors from `Error` (the API's reply envelope is one), so every error can be raised with
// `Raise`, caught by `Catch` and returned as a value. Errors are immutable once made and may be
// shared between threads.
#pragma once

#include <memory>
#include <string>

#include "base/format.h"

namespace brisk {

class Error;
using Err = std::shared_ptr<const Error>;

class Error : public base::ErrorValue {
 public:
  explicit Error(std::string text, Err inner = nullptr) : text_(std::move(text)), inner_(std::move(inner)) {}
  std::string Text() const override { return text_; }
  // The wrapped error, or empty.
  const Err& Unwrap() const { return inner_; }

 private:
  std::string text_;
  Err inner_;
};

// A new error with the text.
inline Err NewError(std::string text, Err inner = nullptr) {
  return std::make_shared<const Error>(std::move(text), std::move(inner));
}

// A new error with the filled format as its text.
template <typename... T>
Err Errorf(std::string_view format, const T&... args) {
  return NewError(base::Sprintf(format, args...));
}

// Throws the error as an `Err`, the one exception type that `Catch` keeps as it is.
[[noreturn]] inline void Raise(Err err) { throw err; }

}  // namespace brisk
