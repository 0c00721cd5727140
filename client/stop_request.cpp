/*
 * Holds the single StopRequest that sessions share by default.
 */
#include "stop_request.h"

namespace s120client {

namespace {

constinit StopRequest processStop;

}  // namespace

StopRequest& ProcessStopRequest() {
    return processStop;
}

}  // namespace s120client
