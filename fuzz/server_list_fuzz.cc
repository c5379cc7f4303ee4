// The server-list parser, ranking, node choice and view on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/cdatamgr.h"

namespace {
struct Sink : CDataMgr::Delegete {
  size_t rows = 0;
  void AddServerItem(const ServerEntry&, bool) override { ++rows; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sink sink;
  CDataMgr catalogue(&sink);
  catalogue.ParseServerList(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<int32_t> delays;
  for (size_t i = 0; i < catalogue.entries().size(); ++i) delays.push_back(static_cast<int32_t>(i * 37) - 5);
  catalogue.ApplyPingResults(delays);
  if (catalogue.ranked_free().size() + catalogue.ranked_vip().size() != catalogue.entries().size()) abort();
  // Every node is picked at most once before the choice runs dry.
  for (size_t i = 0; i <= catalogue.entries().size() + 1; ++i) catalogue.GetNextNode();
  catalogue.PopulateView();
  if (sink.rows == 0) abort();  // Optimal Location is always there
  return 0;
}
