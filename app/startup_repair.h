#pragma once

// What a client that died while connected (killed, crashed, power cut) may
// have left on the system, undone at the next start before the window opens:
// this installation's engines still running, the files of its attempts, the
// system proxy pointing at its core (the user's own setting comes back), its
// IKEv2 connection still up in the daemon, its resolver and route changes.
void RepairLeftovers();

// At a clean exit: engines being stopped have ended, the proxy is the
// user's again, the resolver and routes are the system's (the process's
// folder of the run directory goes at exit).
void CleanUpAtExit();
