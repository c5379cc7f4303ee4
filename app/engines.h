#pragma once

// The main window's start-up of the tunnel engines: the IKEv2 engine (the
// deployment's CA and charon socket) and the V2Ray engine (credentials and
// check address) given to the dispatcher.
void InstallEngines();
