/*
 * Loads the setting fields from the store; connectModule calls this under the lock just before it
 * starts the engine.
 */
#include "wirescribe/names.h"
#include "wirescribe/wirescribe.h"

namespace kiv {

void Wirescribe::readSettings() {
  // Just the value 1 turns logging on; 0 or 2 gives false.
  mlLogging = settings.getInt(names::kMlLoggingAttribute, names::kIndex).value == 1;
  hostname = settings.getString(names::kHostnameAttribute, names::kIndex);
  portId = settings.getInt(names::kPortAttribute, names::kIndex).value;
  directory.clear();
  directory = settings.getString(names::kDirectoryAttribute, names::kIndex);
}

}  // namespace kiv
