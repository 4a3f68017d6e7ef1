// The live mode: start-up order, then follow the settings file until SIGINT,
// SIGTERM or SIGHUP, then the shut-down order.
#pragma once

#include <optional>
#include <string>

#include "program/session.h"
#include "program/setting_keys.h"
#include "program/transcript.h"

namespace wshost::program {

// REQUIRES: `current` is what the store holds, parsed from `initialContent`
// when there is a settings file. Returns when a stop signal has
// been handled and the module unloaded.
void runLive(Session& session, const std::string& modulePath,
             const std::optional<std::string>& settingsFile, const std::string& initialContent,
             SettingValues current, Transcript* transcript);

}  // namespace wshost::program
