#pragma once

// What a client that died while connected (killed, crashed, power cut) may
// have left on the system, undone once per run before its session starts
// (after the window's first frame): this installation's engines still
// running, the files of its attempts, the system proxy pointing at its core
// (the user's own setting comes back), its IKEv2 connection still up in the
// daemon, its resolver, route and packet filter changes. The requests and
// probes held since the start (sys::HoldNetwork) go out after it: the filter
// a killed run left would have dropped them.
void RepairLeftovers();

// At a clean exit: engines being stopped have ended, the proxy is the
// user's again, the resolver and routes are the system's (the process's
// folder of the run directory goes at exit).
void CleanUpAtExit();
