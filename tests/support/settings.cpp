/*
 * Stores each setting under its literal id; an unwritten id reads as 0 or empty.
 */
#include "support/settings.h"

#include "storelib/store_control.h"

namespace wstest {

void presetSettings(const Settings& s) {
  wshost::store::preset(658, s.mlLogging);
  wshost::store::preset(302, s.hostname);
  wshost::store::preset(231, s.port);
  wshost::store::preset(998, s.directory);
}

}  // namespace wstest
