#pragma once
// One row of the benchmark table, printed for bench/run.py to read:
//   ROW {"id": ..., "what": ..., "unit": "s", "ours": [...], "peer_name": ...,
//        "peer": [...], "goal": 1.15, "note": ...}
// ours[i] and peer[i] were measured in turn within run i, so their ratio is
// taken run by run. A limit (a figure worked out, not measured) repeats its
// value once per run. goal is the largest ratio ours / peer still met.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varo::bench {

struct Row {
  std::string id;
  std::string what;
  std::string unit = "s";
  std::vector<double> ours;
  std::string peerName;
  std::vector<double> peer;
  double goal = 0;  // 0: none
  std::string note;
};

inline void PrintRow(const Row& r) {
  nlohmann::json j = {{"id", r.id},     {"what", r.what},          {"unit", r.unit}, {"ours", r.ours},
                      {"peer", r.peer}, {"peer_name", r.peerName}, {"note", r.note}};
  if (r.goal > 0) j["goal"] = r.goal;
  std::printf("ROW %s\n", j.dump().c_str());
  std::fflush(stdout);
}

}  // namespace varo::bench
