/*
 * Holds brisk's process-wide log settings and the out-of-line parts that brisk.h's templates call.
 * Catch turns a caught exception into an Err through CurrentError, then Report writes its text,
 * plus a trace at verbosity 2, through LogText. The settings are atomics, so they can be read from
 * any thread; the mutex only keeps concurrent writes to the stream whole.
 */
#include "brisk/brisk.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/stack.h"

namespace brisk {
namespace {

std::atomic<int> verbosity{1};
// The stream is not owned; an atomic pointer lets SetOutput and LogText run on different threads.
std::atomic<std::ostream*> output{&std::cerr};
std::mutex outputMu;

// Frames of brisk itself and of the C++ run-time support are left out of traces.
bool Skipped(std::string_view function) {
  return base::IsRuntimeFrame(function) || base::QualifiedName(function).starts_with("brisk::");
}

}  // namespace

void SetVerbosity(int level) { verbosity = level; }
int Verbosity() { return verbosity; }
void SetOutput(std::ostream* out) { output = out; }

void LogText(const std::string& text) {
  // The pointer is read once, so the null check and the writes below use the same stream even if
  // SetOutput runs meanwhile.
  std::ostream* out = output;
  if (!out) return;
  std::lock_guard lock(outputMu);
  *out << text;
  // Text already ending in "\n" gets nothing added, so "x" and "x\n" both end as one line; empty
  // text writes a lone line end.
  if (text.empty() || text.back() != '\n') *out << '\n';
  out->flush();
}

std::vector<std::string> Trace() {
  std::vector<std::string> lines;
  // Leaves out Trace itself and its direct caller.
  for (const auto& f : base::CallStack(2)) {
    // Past the two skipped frames, brisk's own frames (such as Catch instances) and run-time
    // frames like std::__invoke_impl are still filtered here.
    if (Skipped(f.function)) continue;
    lines.push_back(base::Sprintf("(%s:%d) %s", f.file, f.line, f.function));
  }
  return lines;
}

namespace detail {

std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free as deleter; on failure status is
  // nonzero and the mangled name is kept.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

Err CurrentError() {
  try {
    // Rethrows the exception being handled to dispatch on its type, so this must only be called
    // from inside a catch block.
    throw;
  } catch (const Err& e) {
    // An empty Err that was thrown becomes "<nil>", so a raised exception never reads as success.
    return e ? e : NewError("<nil>");
  } catch (const std::string& s) {
    return NewError(s);
  } catch (const char* s) {
    return NewError(s ? s : "");
  } catch (const std::exception& e) {
    return NewError(e.what());
  } catch (bool b) {
    return NewError(base::Sprintf("%v", b));
  } catch (int v) {
    return NewError(base::Sprintf("%v", v));
  } catch (long v) {
    return NewError(base::Sprintf("%v", v));
  } catch (long long v) {
    return NewError(base::Sprintf("%v", v));
  } catch (unsigned v) {
    return NewError(base::Sprintf("%v", v));
  } catch (unsigned long v) {
    return NewError(base::Sprintf("%v", v));
  } catch (double v) {
    return NewError(base::Sprintf("%v", v));
  } catch (...) {
    // For a thrown value of an unlisted class type, the demangled type name forms the text, for
    // example "exception of type ns::Foo".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return NewError(type ? "exception of type " + TypeNameOf(*type) : "unknown exception");
  }
}

void Report(const Err& err) {
  if (verbosity < 1) return;
  std::string text = err->Text() + "\n";
  // Called from here, Trace's skip of 2 drops Trace and Report; Catch's frame is then removed by
  // Skipped.
  if (verbosity >= 2)
    for (const auto& line : Trace()) text += "- " + line + "\n";
  LogText(text);
}

}  // namespace detail
}  // namespace brisk
