#include "app/protection_policy.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<ProtectionMode, const char*>, 3> kModes = {{
    {ProtectionMode::kOff, "off"},
    {ProtectionMode::kOnDrop, "on_drop"},
    {ProtectionMode::kAlways, "always"},
}};

}  // namespace

std::optional<ProtectionMode> ProtectionModeByName(const std::string& name) {
  for (const auto& [mode, text] : kModes) {
    if (name == text) return mode;
  }
  return std::nullopt;
}

const char* ProtectionModeName(ProtectionMode mode) {
  for (const auto& [m, text] : kModes) {
    if (m == mode) return text;
  }
  return "off";
}

ProtectionStep ProtectionFor(const ProtectionFacts& f) {
  ProtectionStep step;
  if (f.mode == ProtectionMode::kOff) return step;
  // A proxy needs no privileged side, and on a drop its protection could
  // only hold the moments around a connection whose other programs go their
  // own way anyway: without one it connects as a proxy always did. The
  // lockdown asks for the table all the same (and fails, said).
  if (!f.tunnel_engine && !f.privileged_side && f.mode == ProtectionMode::kOnDrop) return step;
  if (f.connected) {
    // A proxy carries only the programs that use it: the others are held
    // back only by the lockdown.
    step.hold = f.tunnel_engine || f.mode == ProtectionMode::kAlways;
    step.servers = step.hold;
    step.through_tunnel = f.tunnel_engine;
    return step;
  }
  step.hold = f.attempting || f.dropped;
  step.servers = f.attempting;
  step.traffic_blocked = f.dropped || f.mode == ProtectionMode::kAlways;
  return step;
}
