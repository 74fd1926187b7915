// SupervisordServiceManager: the ServiceManager backend for supervisord. It speaks
// supervisord's XML-RPC interface over the unix socket that the [unix_http_server]
// section of the configuration names, so a state or a request costs one local
// round trip and no process start, and start and stop requests return at once
// (wait=false) instead of blocking the attendant for the program's startsecs.
#pragma once

#include <memory>
#include <string>

#include "platform/ServiceManager.h"

namespace zev {

// configFile: the supervisord.conf whose [unix_http_server] file= gives the socket.
// A service name is the program name as written ([program:ZEVdist]); a name with a
// character outside [A-Za-z0-9._-] is refused, so it cannot address a group or
// another process.
std::unique_ptr<ServiceManager> MakeSupervisordServiceManager(const std::string& configFile);

}  // namespace zev
