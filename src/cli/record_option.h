#pragma once
// --record LOCATION for the commands that write the production record: a
// file, or a server's connection string (postgresql://...); without it the
// settings' values, else the file in the user's application-data folder.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "app/loader_ui.h"
#include "app/run_recorder.h"
#include "record/record_location.h"

namespace varo::cli {

inline void AddRecordOption(CLI::App& sub, std::string& location) {
  sub.add_option("--record", location,
                 "production record: an SQLite file or a server (postgresql://...; the password only from "
                 "PGPASSWORD or ~/.pgpass); default: the settings, else the file in the user's data folder");
}

// The run's recorder; what the user must hear about it goes into the history.
inline std::unique_ptr<RunRecorder> OpenRecorder(const std::string& location, LoaderUi& ui) {
  auto recorder = std::make_unique<RunRecorder>(record::ResolveRecordLocation(location));
  for (const auto& line : recorder->StartLines()) ui.AddMessage(line);
  return recorder;
}

}  // namespace varo::cli
