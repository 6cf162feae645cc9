// A server with only the version endpoint, declared as the kestrel server declares it, for load
// tests: `plix_version_server PORT_FILE` listens on 127.0.0.1 and a free port, writes the port to
// PORT_FILE and serves until it is killed.
#include <fstream>
#include <iostream>

#include "plix/cors/cors.h"
#include "plix/register.h"
#include "web/server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: plix_version_server PORT_FILE\n";
    return 2;
  }
  const std::string version = "V156.cab8905-dev (2025-11-11 15:19:45 +0800)";
  web::ServeMux mux;
  plix::Register(plix::API::New("/api/version")
                     ->WithHandlers(plix::NewMethodHandler("GET").WithHelp("获取kestrel的版本信息").WithActions(
                         [version](plix::Args&, web::ResponseWriter&, web::Request&) -> plix::Result {
                           return plix::NewReply(200).WithData(version);
                         })),
                 mux);
  plix::SetDefaultCORSHandler(plix::SameOrigin({"kestrel.example"}));
  web::Server server(mux);
  server.WithReadTimeout(std::chrono::seconds(60)).WithWriteTimeout(std::chrono::seconds(60));
  if (brisk::Err err = server.Listen("127.0.0.1", 0)) {
    std::cerr << err->Text() << "\n";
    return 1;
  }
  std::ofstream(argv[1]) << server.Port() << "\n";
  brisk::Err err = server.Serve();
  if (err) std::cerr << err->Text() << "\n";
  return err ? 1 : 0;
}
