/*
 * Presets all four settings on each call, so members a test leaves out are stored as 0 or empty.
 */
#include "module_support/settings.h"

#include "storelib/store_control.h"

namespace wstest {

void presetSettings(const Settings& s) {
  wshost::store::preset(kMlLoggingId, s.mlLogging);
  wshost::store::preset(kHostnameId, s.hostname);
  wshost::store::preset(kPortId, s.port);
  wshost::store::preset(kDirectoryId, s.directory);
}

}  // namespace wstest
