// The web service module's public face: the Server (the service and its
// routes) and the HTTP service that serves the Server's router.
#pragma once

#include "web/http/http_service.h"
#include "web/server.h"
