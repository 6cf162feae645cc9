// Running a host program to completion with its output captured.
//
// The program is started with posix_spawnp (no shell in between), looked up on PATH unless it
// holds a slash. Standard input gets the given text or /dev/null. Run may be called from any
// thread; each call owns its child.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace base {

struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string dir;                        // working directory; empty keeps the caller's
  std::vector<std::string> env;           // "NAME=value" entries added to the process's environment
  std::optional<std::string> input;       // standard input; none means /dev/null
  bool combineOutput = false;             // standard error goes into `out` as well
};

struct Outcome {
  std::string out;
  std::string err;
  // Empty on exit status 0; else "exit status N", "signal: killed" or the start failure.
  std::string error;
  bool started = false;
  bool exited = false;   // ended through exit(); false when killed by a signal or never started
  int exitCode = -1;     // the exit status when `exited`, else -1

  bool ok() const { return error.empty(); }
};

// Runs the command and waits for it to end.
Outcome Run(const Command& command);

}  // namespace base
