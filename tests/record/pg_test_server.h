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
#include <vector>

#include "record/server_address.h"
#include "record/server_setup.h"

namespace varo::test {

inline constexpr char kPgPassword[] = "varo-test-secret";

class PgTestServer {
 public:
  // A fresh database; its record schema made as a line's administrator
  // makes it (init-server), unless `withSchema` is false.
  explicit PgTestServer(bool withSchema = true) {
    std::ifstream in(VARO_PG_STATE_FILE);
    std::getline(in, socket_dir_);
    if (socket_dir_.empty()) throw std::runtime_error("the record server fixture did not run: no " VARO_PG_STATE_FILE);
    setenv("PGPASSWORD", kPgPassword, 1);
    database_ = "t_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    Admin("CREATE DATABASE " + database_);
    if (withSchema) (void)record::InitServer(record::ParseServerAddress(Uri()), {});
  }
  const std::string& SocketDir() const { return socket_dir_; }
  const std::string& Database() const { return database_; }
  // A URI without a password: libpq takes it from PGPASSWORD.
  std::string Uri() const { return UriAs("varo"); }
  std::string UriAs(const std::string& user) const {
    return "postgresql:///" + database_ + "?host=" + socket_dir_ + "&user=" + user;
  }

  // A login role of its own (roles are the cluster's), with the tests' password.
  std::string NewLoginRole() const {
    const std::string name = "station_" + QUuid::createUuid().toString(QUuid::Id128).toStdString().substr(0, 12);
    Admin("CREATE ROLE " + name + " LOGIN PASSWORD '" + kPgPassword + "'");
    return name;
  }

  // Runs a statement as `user` on the test's database: "" when it ran, else the server's error.
  std::string TryAs(const std::string& user, const std::string& sql) const {
    const std::string conninfo = "host=" + socket_dir_ + " user=" + user + " dbname=" + database_;
    PGconn* c = PQconnectdb(conninfo.c_str());
    std::string error;
    if (PQstatus(c) != CONNECTION_OK) {
      error = PQerrorMessage(c);
    } else {
      PGresult* r = PQexec(c, sql.c_str());
      const auto status = PQresultStatus(r);
      if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) error = PQerrorMessage(c);
      PQclear(r);
    }
    PQfinish(c);
    return error;
  }

  // The server processes serving the test's database to programs named `application`.
  std::vector<int> Backends(const std::string& application) const {
    std::vector<int> pids;
    const std::string list = Value("SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE datname = '" +
                                   database_ + "' AND application_name = '" + application + "'");
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = list.find(',', at);
      pids.push_back(std::stoi(list.substr(at, end - at)));
      at = end == std::string::npos ? list.size() : end + 1;
    }
    return pids;
  }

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
