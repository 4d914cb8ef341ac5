#pragma once
// The tests' record server that takes TLS on 127.0.0.1 (started by the
// record_tls_server fixture, see pg_tls_server.sh): a fresh database per
// test, the certificate authorities, and connection strings that reach it
// over TCP. VARO_PG_STATE_FILE names that fixture's state file.
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "pg_test_server.h"

namespace varo::test {

// The server's folder and port; first of all, since the administrative
// connections over the unix socket need the port too (PGPORT).
struct TlsServerPlace {
  TlsServerPlace() {
    std::ifstream state(VARO_PG_STATE_FILE);
    std::getline(state, dir);
    std::ifstream portFile(dir + "/port");
    std::getline(portFile, port);
    if (dir.empty() || port.empty())
      throw std::runtime_error("the TLS record server fixture did not run: no port in " VARO_PG_STATE_FILE);
    setenv("PGPORT", port.c_str(), 1);
  }
  std::string dir;
  std::string port;
};

class PgTlsTestServer : private TlsServerPlace, public PgTestServer {
 public:
  const std::string& Port() const { return port; }
  // The authority that signed the server's certificate, and one of the same
  // name that signed nothing.
  std::string CaFile() const { return dir + "/tls/ca.crt"; }
  std::string WrongCaFile() const { return dir + "/tls/wrong-ca.crt"; }
  // A station's connection string over TCP with the host name checked
  // against the certificate; `extra` adds or overrides keywords.
  std::string Conninfo(const std::string& caFile, const std::string& extra = {}) const {
    return "host=127.0.0.1 port=" + port + " dbname=" + Database() + " user=varo sslmode=verify-full sslrootcert='" +
           caFile + "'" + (extra.empty() ? "" : " " + extra);
  }
};

}  // namespace varo::test
