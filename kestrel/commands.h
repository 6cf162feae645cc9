// The command model of the executable and the handler of each command.
//
// The entry parses the command line into `CommandLine` and runs one handler; a handler returns an
// empty Err on success. `serve` returns only when its role cannot start.
#pragma once

#include <string>

#include "brisk/error.h"

namespace kestrel {

struct ServeArgs {
  std::string config;
};

struct InstallArgs {
  std::string chan, name, ver;
  std::string pool, site;
  bool remove = false;
  bool list = false;
};

struct LoginArgs {
  std::string user, otp;
};

struct PackageArgs {
  std::string name;
  std::string pool, chan, del;
};

struct PublishArgs {
  std::string channel, package, version;
  std::string pool;
};

struct CommandLine {
  std::string server;
  bool debug = false;
  ServeArgs serve;
  InstallArgs install;
  LoginArgs login;
  PackageArgs package;
  PublishArgs publish;
};

brisk::Err CmdServe(const ServeArgs& args);
brisk::Err CmdInstall(const InstallArgs& args);
brisk::Err CmdLogin(const LoginArgs& args);
brisk::Err CmdPackage(const PackageArgs& args);
brisk::Err CmdPublish(const PublishArgs& args);
brisk::Err CmdVersion();

}  // namespace kestrel
