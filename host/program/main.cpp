// wirescribe-host: runs the WIRESCRIBE module inside stand-ins of the
// controller host's services, live or from a scenario.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "engine/engine_control.h"
#include "journal/journal.h"
#include "loader/module_library.h"
#include "program/bad_input.h"
#include "program/journal_file.h"
#include "program/live_mode.h"
#include "program/options.h"
#include "program/scenario.h"
#include "program/session.h"
#include "program/settings_file.h"
#include "program/text_lines.h"
#include "storelib/store_control.h"
#include "tlg/tlg_control.h"

namespace {

using namespace wshost::program;

constexpr const char* kVersion = "wirescribe-host 1.0.0";

struct Prepared {
  Options options;
  std::string modulePath;
  std::string settingsContent;
  SettingValues settings;
  std::optional<std::vector<Command>> script;
};

std::string readScript(const std::string& file) {
  std::string content;
  if (file == "-") {
    content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return content;
  }
  if (!readFile(file, content)) throw badInputAt(file, 0, "cannot read the script");
  return content;
}

// Everything that can be bad input is checked here, before anything starts.
Prepared prepare(const std::vector<std::string>& arguments) {
  Prepared p;
  p.options = parseOptions(arguments);
  if (p.options.help || p.options.version) return p;
  p.modulePath = p.options.modulePath.empty() ? wshost::defaultModulePath() : p.options.modulePath;
  p.settings = p.options.settingsFile ? loadSettingsFile(*p.options.settingsFile, p.settingsContent)
                                      : defaultSettings();
  std::set<std::string> modules;
  if (p.options.scriptFile) {
    const std::string name = *p.options.scriptFile == "-" ? "<stdin>" : *p.options.scriptFile;
    p.script = parseScenario(readScript(*p.options.scriptFile), name);
    for (const Command& c : *p.script) {
      if (c.kind == CommandKind::Load)
        modules.insert(c.argument.empty() ? p.modulePath : c.argument);
    }
  } else {
    modules.insert(p.modulePath);
  }
  for (const std::string& module : modules) probeModule(module);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Prepared p;
  std::unique_ptr<JournalFile> journalFile;
  try {
    p = prepare(arguments);
    if (p.options.help) {
      std::fputs(usageText(), stdout);
      return 0;
    }
    if (p.options.version) {
      std::puts(kVersion);
      return 0;
    }
    if (p.options.journalFile) journalFile = std::make_unique<JournalFile>(*p.options.journalFile);
  } catch (const BadInput& e) {
    std::fprintf(stderr, "wirescribe-host: %s\n", e.what());
    return 2;
  }

  // The probes above wrote to the journal; the run starts from a clean host.
  wshost::store::reset();
  wshost::tlg::reset();
  wshost::tlg::enableLevels(p.options.traceLevel);
  wshost::Journal& journal = wshost::Journal::instance();
  journal.setRetain(false);
  journal.clear();
  for (const auto& [id, value] : p.settings) wshost::store::preset(id, value);

  std::unique_ptr<Transcript> transcript;
  if (!p.options.quiet) transcript = std::make_unique<Transcript>(stdout);
  const int sink = journal.addSink([&](const wshost::Event& e) {
    if (journalFile) journalFile->write(e);
    if (transcript) transcript->write(e);
  });

  // Live mode always runs the real engine; a scenario only with --listen, so
  // that it stays deterministic and writes nothing.
  if (!p.script || p.options.listen) {
    wshost::engine::useRealEngine(true);
    if (p.options.listen) wshost::engine::setListenAddresses(*p.options.listen);
    if (p.options.forward) wshost::engine::setForwardTransport(*p.options.forward);
    const bool showInfo = transcript != nullptr;
    wshost::engine::setReportSink([showInfo](int severity, const std::string& text) {
      if (severity == 0) {
        if (showInfo) {
          (void)std::fprintf(stdout, "[engine] %s\n", text.c_str());
          (void)std::fflush(stdout);
        }
        return;
      }
      (void)std::fprintf(stderr, "wirescribe-host: engine: %s: %s\n",
                         severity == 1 ? "warning" : "error", text.c_str());
    });
  }

  int status = 0;
  try {
    Session session(p.modulePath, transcript.get());
    if (p.script) {
      for (const Command& c : *p.script) session.execute(c);
      if (session.loaded()) session.unload();
    } else {
      runLive(session, p.modulePath, p.options.settingsFile, p.settingsContent, p.settings,
              transcript.get());
    }
    status = session.allConfirmed() ? 0 : 1;
  } catch (const BadInput& e) {
    std::fprintf(stderr, "wirescribe-host: %s\n", e.what());
    status = 2;
  }
  wshost::store::waitIdle();
  journal.removeSink(sink);
  return status;
}
