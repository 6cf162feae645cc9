// The server's SQLite store: install requests (inst_req), their results (inst_rep) and every
// host's installed packages (instat), in cf.dbFile.
#pragma once

#include "tabula/tabula.h"

namespace kestrel::server {

// Opens the database once per process and creates the three tables if missing; later calls reuse
// the open store. Raises on failure.
void initStore();

// The process-wide handle; initStore must have succeeded. Safe from any thread.
tabula::DB& Store();

}  // namespace kestrel::server
