#pragma once
// Where the record goes: the local file (per user, in the platform's
// application-data folder unless the settings or --record name another) and,
// when the settings or --record name one, the shared server.
#include <chrono>
#include <string>
#include <vector>

#include "record/server_address.h"

namespace varo::record {

struct RecordLocation {
  std::string file;    // the local SQLite file (also the outbox of rows for the server)
  std::string server;  // a connection string, "" for none
  std::vector<std::string> notes;  // what the user must hear (a password taken out of the settings)
  std::chrono::seconds server_wait = kDefaultServerWait;  // the bound on each wait for the server
};

// <application data>/Korvane/VaroLoader/production-record.sqlite
std::string DefaultRecordFile();

// The settings' values ("ProductionRecordFile", "ProductionRecordServer",
// "ProductionRecordServerWait" under the program's user settings) with
// `option` (--record: a file or a server) over them. A stored connection
// string that holds a password, readable or not, is written back without it,
// and a note says so.
RecordLocation ResolveRecordLocation(const std::string& option = {});

// Stores the settings; a server string with a password is refused (the text
// is returned as an error, "" on success).
std::string StoreRecordSettings(const std::string& file, const std::string& server);

}  // namespace varo::record
