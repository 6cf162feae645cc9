// Parameters: the declared, typed inputs of an API handler.
//
// A parameter has a name (normalised by Key), a value type (text or 64-bit integer), an optional
// default, a required flag with its missing-value message, a help text and checkers. Parse turns
// the texts collected for its name into typed values, or into the messages of a 400 reply.
// Parameters are values: build them at start-up with the chaining setters and hand them to
// Handler::WithParams, which keeps its own copies; afterwards they are only read, from any thread.
//
//   plix::Int64Param("ttl").WithDefault(604800).WithCheckers(plix::ValueBetween(60, 2592000))
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brisk/error.h"
#include "plix/arg/args.h"
#include "plix/internal/key.h"
#include "plix/internal/reply.h"
#include "plix/param/checker.h"

namespace plix {

// What Parse gives: values (when the parameter passed) or messages (when it failed).
struct ParseResult {
  std::vector<nlohmann::json> values;
  std::vector<ParametricMessage> messages;
};

// The common interface by which a handler keeps its parameters.
class Param {
 public:
  virtual ~Param() = default;
  // The normalised name.
  virtual const std::string& Name() const = 0;
  virtual bool Required() const = 0;
  // The parsed and checked values of the name in `values`, or the failure messages.
  virtual ParseResult Parse(const RawValues& values) const = 0;
  // The value type's name: "string" or "int64".
  virtual std::string Type() const = 0;
};

template <typename T>
class TypedParam : public Param {
 public:
  explicit TypedParam(std::string_view name) : key_(Key(name)) {}

  // Marks the parameter required; its missing message is "missing required argument '%s'" or the
  // one given (trimmed, when not blank). More than one message raises "IsRequired(): too many arguments".
  template <typename... M>
  TypedParam& IsRequired(const M&... message) {
    if constexpr (sizeof...(M) > 1) brisk::Raise(brisk::NewError("IsRequired(): too many arguments"));
    req_ = true;
    omm_ = "missing required argument '%s'";
    if constexpr (sizeof...(M) == 1) {
      std::string custom = TrimSpace(std::string_view(message...));
      if (!custom.empty()) omm_ = custom;
    }
    return *this;
  }
  TypedParam& WithDefault(T value) {
    def_ = std::move(value);
    return *this;
  }
  template <typename... A>
  TypedParam& WithHelp(std::string format, const A&... args) {
    doc_ = std::move(format);
    dag_ = {base::Arg(args)...};
    return *this;
  }
  template <typename... C>
  TypedParam& WithCheckers(C... checkers) {
    chk_ = {std::move(checkers)...};
    return *this;
  }

  const std::string& Name() const override { return key_; }
  bool Required() const override { return req_; }
  std::string Type() const override;
  ParseResult Parse(const RawValues& values) const override;
  // The help text and its arguments.
  ParametricMessage Help() const { return {doc_, dag_}; }

 private:
  static std::string TrimSpace(std::string_view s);
  T Convert(const std::string& text) const;

  std::optional<T> def_;
  std::string key_;
  std::string doc_;
  std::string omm_;
  std::vector<base::Arg> dag_;
  std::vector<Checker<T>> chk_;
  bool req_ = false;
};

extern template class TypedParam<std::string>;
extern template class TypedParam<int64_t>;

// A text parameter of that name.
inline TypedParam<std::string> StringParam(std::string_view name) { return TypedParam<std::string>(name); }
// A 64-bit integer parameter of that name.
inline TypedParam<int64_t> Int64Param(std::string_view name) { return TypedParam<int64_t>(name); }

}  // namespace plix
