// The entry: parses the command line, prepares the client state for the commands that talk to a
// server, runs one command and turns its failure into one "kestrel: error:" line and exit status 1.
//
// Exit statuses: 0 success or help, 1 a failed command or a missing server URL, 80 a command line
// the parser rejects; `serve` may end the process itself during start-up.
#include <cstdio>
#include <functional>
#include <iostream>

#include <CLI/CLI.hpp>

#include "brisk/brisk.h"
#include "kestrel/client/state.h"
#include "kestrel/commands.h"
#include "shared/identity.h"

namespace kestrel {
namespace {

constexpr int kExitParse = 80;

// Declares the command model on the parser; the parsed values land in `cl`.
void Declare(CLI::App& app, CommandLine& cl) {
  app.set_help_flag("-h,--help", "Show context-sensitive help.");
  app.add_option("--server", cl.server, "服务器URL");
  app.add_flag("--debug", cl.debug, "调试模式");
  app.require_subcommand(1);

  CLI::App* serve = app.add_subcommand("serve", "启动服务");
  serve->add_option("--config,-c", cl.serve.config, "配置文件")->required();

  CLI::App* install = app.add_subcommand("install", "安装、升级或降级软件包");
  install->add_option("chan", cl.install.chan, "发布通道");
  install->add_option("name", cl.install.name, "软件包名");
  install->add_option("ver", cl.install.ver, "版本");
  install->add_option("--pool", cl.install.pool, "软件池");
  install->add_option("--site", cl.install.site, "目标主机名");
  install->add_flag("--remove", cl.install.remove, "卸载指定软件包");
  install->add_flag("--list", cl.install.list, "列出所有软件包的安装情况");

  CLI::App* login = app.add_subcommand("login", "获取访问令牌");
  login->add_option("user", cl.login.user, "用户手机号")->required();
  login->add_option("otp", cl.login.otp, "OTP码")->required();

  CLI::App* package = app.add_subcommand("package", "查询或删除软件包");
  package->add_option("name", cl.package.name, "包名");
  package->add_option("--pool,-p", cl.package.pool, "软件池");
  package->add_option("--chan,-c", cl.package.chan, "发布通道（仅用于删除）");
  package->add_option("--delete", cl.package.del, "删除指定软件包的指定版本（CSV格式）");

  CLI::App* publish = app.add_subcommand("publish", "推送软件包到指定通道");
  publish->add_option("channel", cl.publish.channel, "通道名（alpha/beta/stable）")->required();
  publish->add_option("package", cl.publish.package, "包名（或DEB文件名）")->required();
  publish->add_option("version", cl.publish.version, "版本号");
  publish->add_option("--pool,-p", cl.publish.pool, "软件池");

  app.add_subcommand("version", "显示版本信息");

  // Global flags are also accepted after the command.
  for (CLI::App* sub : app.get_subcommands({})) sub->fallthrough();
}

// Loads the client state and applies --server; false when no server URL is known.
bool PrepareClient(const CommandLine& cl) {
  client::initClient();
  if (!cl.server.empty()) {
    client::cliArgs.Server = cl.server;
    client::cliArgs.Save();
  } else if (client::cliArgs.Server.empty()) {
    return false;
  }
  return true;
}

std::function<brisk::Err()> Handler(const std::string& name, const CommandLine& cl) {
  if (name == "serve") return [&] { return CmdServe(cl.serve); };
  if (name == "install") return [&] { return CmdInstall(cl.install); };
  if (name == "login") return [&] { return CmdLogin(cl.login); };
  if (name == "package") return [&] { return CmdPackage(cl.package); };
  if (name == "publish") return [&] { return CmdPublish(cl.publish); };
  return [] { return CmdVersion(); };
}

int Main(int argc, char** argv) {
  shared::InitIdentity();
  CommandLine cl;
  CLI::App app("Lumenfold Deployment Service V4", "kestrel");
  Declare(app, cl);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitParse;
  }
  client::debugMode = cl.debug;
  const std::string name = app.get_subcommands().front()->get_name();

  brisk::Err err;
  bool haveServer = true;
  if (name != "serve" && name != "version") brisk::Catch(&err, [&] { haveServer = PrepareClient(cl); });
  if (!err && !haveServer) {
    std::printf("ERROR: 服务器URL未设置，请使用'--server'参数\n");
    return 1;
  }
  if (!err) err = Handler(name, cl)();
  if (!err) return 0;
  const brisk::Err& shown = err->Unwrap() ? err->Unwrap() : err;
  std::printf("kestrel: error: %s\n", shown->Text().c_str());
  return 1;
}

}  // namespace
}  // namespace kestrel

int main(int argc, char** argv) { return kestrel::Main(argc, argv); }
