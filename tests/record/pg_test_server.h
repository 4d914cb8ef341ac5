#pragma once
// The test suite's own PostgreSQL server (started by the record_server_start
// fixture, see pg_server.sh): a fresh database per test, its connection
// string, and stopping and starting the server under a running test.
#include <libpq-fe.h>

#include <QUuid>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace varo::test {

inline constexpr char kPgPassword[] = "varo-test-secret";

class PgTestServer {
 public:
  PgTestServer() {
    std::ifstream in(VARO_PG_STATE_FILE);
    std::getline(in, socket_dir_);
    if (socket_dir_.empty()) throw std::runtime_error("the record server fixture did not run: no " VARO_PG_STATE_FILE);
    setenv("PGPASSWORD", kPgPassword, 1);
    database_ = "t_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    Admin("CREATE DATABASE " + database_);
  }
  const std::string& SocketDir() const { return socket_dir_; }
  const std::string& Database() const { return database_; }
  // A URI without a password: libpq takes it from PGPASSWORD.
  std::string Uri() const { return "postgresql:///" + database_ + "?host=" + socket_dir_ + "&user=varo"; }

  // One value of a query on the test's database ("" for NULL).
  std::string Value(const std::string& sql) const { return Run(database_, sql); }
  // Rows of a table, 0 while no station has made it.
  int Rows(const std::string& table) const {
    if (Value("SELECT count(*) FROM pg_tables WHERE tablename = '" + table + "'") == "0") return 0;
    return std::stoi(Value("SELECT count(*) FROM " + table));
  }

  static void Pause() { Script("pause"); }
  static void Resume() { Script("resume"); }

 private:
  std::string Admin(const std::string& sql) const { return Run("postgres", sql); }
  std::string Run(const std::string& db, const std::string& sql) const {
    const std::string conninfo = "host=" + socket_dir_ + " user=varo dbname=" + db;
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      const std::string e = PQerrorMessage(c);
      PQfinish(c);
      throw std::runtime_error("test server: " + e);
    }
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    std::string out;
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    const std::string error = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error("test server: " + error);
    return out;
  }
  static void Script(const char* what) {
    const std::string cmd = std::string("bash '") + VARO_PG_SCRIPT + "' " + what + " '" + VARO_PG_STATE_FILE + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd + " failed");
  }

  std::string socket_dir_;
  std::string database_;
};

}  // namespace varo::test
