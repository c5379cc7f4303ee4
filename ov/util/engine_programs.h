#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "platform/sys/process.h"

// What a stopped engine program gets to end by itself before it is killed.
constexpr int kEngineStopGraceMs = 1100;
// When it is asked a second time. OpenVPN over UDP takes the first SIGTERM
// as its cue to tell the server it leaves (so the server does not hold the
// session for the next attempt from the same port), then waits a second
// with its routes still up; the second ends it once the notice is out.
constexpr int kEngineNoticeMs = 200;
// The one way an engine's program is stopped: in the background, with the
// times above (sys::StopProcess). Nothing happens for a pid of 0 or less.
void StopEngineProcess(pid_t pid);

// This installation's engine programs, as the client starts them, in this
// order: Driver32/vpncore (running /usr/sbin/openvpn), core/v2ray,
// core/tun2socks.
enum OwnProgram { kVpncoreProgram = 0, kV2rayProgram = 1, kTun2socksProgram = 2 };
std::vector<sys::OwnEngine> OwnEnginePrograms(const std::string& install_dir);
// Ends one running process of |program| that is not already being stopped
// and not in |live|; true when any such runs (one on its way out included).
bool StopStrayEngine(const sys::OwnEngine& program, const std::set<pid_t>& live = {});
