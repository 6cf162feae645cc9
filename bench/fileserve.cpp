// web_fileserve: serves one directory with web::FileServer on a loopback address until SIGINT or
// SIGTERM; the benchmark's stand-in for the repository's static server.
//
//   web_fileserve ROOT [PORT] [ADDRESS]      prints "port N" once listening
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "web/file_server.h"
#include "web/server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: web_fileserve ROOT [PORT] [ADDRESS]\n");
    return 2;
  }
  int port = argc > 2 ? std::stoi(argv[2]) : 0;
  std::string address = argc > 3 ? argv[3] : "127.0.0.1";

  // The signals are taken by sigwait below, not delivered to some thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  web::FileServer files(argv[1]);
  web::Server server(files);
  server.WithReadTimeout(std::chrono::seconds(60)).WithWriteTimeout(std::chrono::seconds(60));
  if (brisk::Err err = server.Listen(address, port)) {
    std::fprintf(stderr, "web_fileserve: %s\n", err->Text().c_str());
    return 1;
  }
  std::printf("port %d\n", server.Port());
  std::fflush(stdout);
  std::thread serving([&] {
    if (brisk::Err err = server.Serve()) std::fprintf(stderr, "web_fileserve: %s\n", err->Text().c_str());
  });
  int sig = 0;
  sigwait(&stop, &sig);
  server.Stop();
  serving.join();
  return 0;
}
