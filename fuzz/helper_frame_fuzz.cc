// What a client sends the root helper: frames, then messages.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "helper/helper_protocol.h"
#include "platform/sys/helper_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte cuts the input where the socket's reads would.
  if (size == 0) return 0;
  const size_t piece = data[0] % 64 + 1;
  sys::HelperFrameReader reader;
  for (size_t at = 1; at < size; at += piece) {
    reader.Feed(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
    while (auto message = reader.Next()) {
      if (message->empty() || message->size() > sys::kMaxHelperFrame) abort();
      const helper::Incoming in = helper::ParseIncoming(*message);
      // A request always names a known operation.
      if (in.request && !helper::OpByName(helper::OpName(in.request->op))) abort();
      (void)helper::ParseResponse(*message);
      (void)helper::ParseEvent(*message);
      // What a request carries is always within its bounds.
      if (in.request && (in.request->args.config.size() > helper::kMaxConfigBytes ||
                         in.request->args.entry.find('/') != std::string::npos)) {
        abort();
      }
    }
  }
  return 0;
}
