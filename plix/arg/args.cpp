/*
 * Stores one call's arguments, context and extras, and recycles Args objects through a
 * process-wide pool guarded by a mutex. Acquire hands out a pooled object or a new one; Release
 * clears every field and pushes the pointer back instead of deleting it. Lookups normalise names
 * with Key, except Extra, which uses the name as given. String encodes extras and arguments
 * together into one JSON object.
 */
#include "plix/arg/args.h"

#include <mutex>

#include "base/json.h"
#include "brisk/brisk.h"

namespace plix {
namespace {

struct Pool {
  std::mutex mu;
  std::vector<Args*> free;
};

Pool& pool() {
  // The pool is never destroyed, so it stays usable while static destructors run.
  static Pool* p = new Pool;
  return *p;
}

const std::vector<nlohmann::json>& NoValues() {
  static const std::vector<nlohmann::json> none;
  return none;
}

}  // namespace

Args* Args::Acquire() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      Args* a = p.free.back();
      p.free.pop_back();
      return a;
    }
  }
  return new Args;
}

void Args::Release() {
  // Every field is cleared so that the next Acquire hands out an empty Args.
  args_.clear();
  ctxt_.clear();
  xtra_.reset();
  i18n_.reset();
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.free.push_back(this);
}

void Args::Add(std::string_view name, nlohmann::json value) { args_[Key(name)].push_back(std::move(value)); }

void Args::SetValues(std::string_view name, std::vector<nlohmann::json> values) { args_[Key(name)] = std::move(values); }

void Args::Del(std::string_view name) { args_.erase(Key(name)); }

bool Args::Has(std::string_view name) const { return args_.contains(Key(name)); }

nlohmann::json Args::Value(std::string_view name) const {
  const auto& values = Values(name);
  return values.empty() ? nlohmann::json() : values.front();
}

const std::vector<nlohmann::json>& Args::Values(std::string_view name) const {
  auto it = args_.find(Key(name));
  // The shared empty list lets a missing name still return a valid reference.
  return it == args_.end() ? NoValues() : it->second;
}

std::vector<std::string> Args::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(args_.size());
  for (const auto& [k, v] : args_) keys.push_back(k);
  return keys;
}

Args& Args::WithContext(std::string_view name, std::any value) {
  ctxt_[Key(name)] = std::move(value);
  return *this;
}

std::any Args::Context(std::string_view name) const {
  auto it = ctxt_.find(Key(name));
  return it == ctxt_.end() ? std::any() : it->second;
}

bool Args::HasContext(std::string_view name) const { return ctxt_.contains(Key(name)); }

void Args::SetExtras(RawValues values) { xtra_ = std::make_unique<RawValues>(std::move(values)); }

const RawValues& Args::Extras() const {
  static const RawValues none;
  return xtra_ ? *xtra_ : none;
}

std::string Args::Extra(const std::string& name) const {
  if (!xtra_) return "";
  auto it = xtra_->find(name);
  // A name present with an empty list also gives "".
  return it == xtra_->end() || it->second.empty() ? "" : it->second.front();
}

Args& Args::WithLocalizer(std::shared_ptr<const plix::Localizer> localizer) {
  i18n_ = std::move(localizer);
  return *this;
}

std::string Args::String() const {
  std::string out;
  // An encoding failure is caught and its text becomes the result instead of being raised.
  brisk::Catch([&](brisk::Err e) { if (e) out = e->Text(); return brisk::Err(); }, [&] {
    nlohmann::json m = nlohmann::json::object();
    for (const auto& [k, v] : Extras()) m[k] = v;
    // Arguments are written after extras, so an argument replaces an extra of the same name; the
    // JSON object keeps keys sorted.
    for (const auto& [k, v] : args_) m[k] = v;
    out = base::JsonText(m);
  });
  return out;
}

}  // namespace plix
