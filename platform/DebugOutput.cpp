#include "platform/DebugOutput.h"

#include <syslog.h>

namespace platform {

void OutputDebugString(const char* text) { syslog(LOG_USER | LOG_DEBUG, "%s", text); }

}  // namespace platform
