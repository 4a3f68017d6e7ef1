/*
 * Sends settings notices to two places: warnings are reported whether or not there is a
 * transcript, while notes are dropped without one.
 */
#include "program/settings_notice.h"

#include "program/error_line.h"
#include "program/transcript.h"

namespace wshost::program {

void reportSettingsNotices(const SettingsNotices& notices, Transcript* transcript) {
  for (const SettingsNotice& notice : notices) {
    if (notice.kind == SettingsNotice::Kind::Warning) {
      reportWarning(notice.text);
    } else if (transcript != nullptr) {
      transcript->note(notice.text);
    }
  }
}

}  // namespace wshost::program
