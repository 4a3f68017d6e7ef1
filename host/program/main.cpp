// wirescribe-host: runs the WIRESCRIBE module inside stand-ins of the
// controller host's services, live or from a scenario.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "journal/journal.h"
#include "loader/module_library.h"
#include "program/bad_input.h"
#include "program/engine_access.h"
#include "program/engine_lines.h"
#include "program/error_line.h"
#include "program/input_file.h"
#include "program/journal_file.h"
#include "program/listen_check.h"
#include "program/live_mode.h"
#include "program/options.h"
#include "program/scenario.h"
#include "program/session.h"
#include "program/settings_file.h"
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
  SettingsNotices settingsNotices;
  std::optional<std::vector<Command>> script;
  std::string scriptName;  // as messages name it: the file, or "<stdin>"
};

std::string readScript(const std::string& file) {
  std::string content;
  const std::string problem =
      file == "-" ? readStandardInput(content) : readInputFile(file, content);
  if (!problem.empty()) {
    throw badInputAt(file == "-" ? "<stdin>" : file, 0, "cannot read the script: " + problem);
  }
  return content;
}

// The journal is created by truncating: it must not be one of the inputs.
void checkJournalIsNoInput(const Options& options) {
  if (!options.journalFile) return;
  const std::string& journal = *options.journalFile;
  if (options.settingsFile && sameFile(journal, *options.settingsFile)) {
    throw badInputAt(journal, 0, "--journal names the same file as --settings");
  }
  if (options.scriptFile && *options.scriptFile != "-" && sameFile(journal, *options.scriptFile)) {
    throw badInputAt(journal, 0, "--journal names the same file as --script");
  }
}

// Everything that can be bad input is checked here, before anything starts.
Prepared prepare(const std::vector<std::string>& arguments) {
  Prepared p;
  p.options = parseOptions(arguments);
  if (p.options.help || p.options.version) return p;
  checkJournalIsNoInput(p.options);
  p.modulePath = p.options.modulePath.empty() ? wshost::defaultModulePath() : p.options.modulePath;
  if (p.options.settingsFile) {
    SettingsRead read = loadSettingsFile(*p.options.settingsFile, p.settingsContent);
    p.settings = std::move(read.values);
    p.settingsNotices = std::move(read.notices);
  } else {
    p.settings = defaultSettings();
  }
  // The real engine runs in live mode and in a scenario with --listen.
  if (!p.options.scriptFile || p.options.listen) {
    checkListenAddresses(p.options.listen, std::getenv("WIRESCRIBE_LISTEN"));
  }
  // Each library to probe, with the script line that first loads it (0: the
  // command line's --module, or the live mode's module).
  std::map<std::string, int> modules;
  // Before any module: its import resolves to the library loaded here.
  engine::open(p.modulePath, p.options.scriptFile.has_value());
  if (p.options.scriptFile) {
    p.scriptName = *p.options.scriptFile == "-" ? "<stdin>" : *p.options.scriptFile;
    p.script = parseScenario(readScript(*p.options.scriptFile), p.scriptName);
    if (!p.options.modulePath.empty()) modules.emplace(p.modulePath, 0);
    for (const Command& c : *p.script) {
      if (c.kind == CommandKind::Load) {
        modules.emplace(c.argument.empty() ? p.modulePath : c.argument, c.line);
      }
    }
  } else {
    modules.emplace(p.modulePath, 0);
  }
  for (const auto& [module, line] : modules) {
    if (p.options.journalFile && sameFile(*p.options.journalFile, module)) {
      throw badInputAt(*p.options.journalFile, 0, "--journal names the module library " + module);
    }
    try {
      probeModule(module);
    } catch (const BadInput& e) {
      if (line == 0) throw;
      throw badInputAt(p.scriptName, line, e.what());
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // A closed standard output (a reader that has gone) must not end the host
  // before its shut-down order: the failed write drops the transcript instead.
  (void)std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
  // Nor must a file-size limit: a write past it fails with EFBIG, which the
  // journal, the transcript and the engine take as a write error.
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  Prepared p;
  std::unique_ptr<JournalFile> journalFile;
  try {
    p = prepare(arguments);
    if (p.options.help) {
      (void)std::fputs(usageText(), stdout);
      return 0;
    }
    if (p.options.version) {
      std::puts(kVersion);
      return 0;
    }
    if (p.options.journalFile) journalFile = std::make_unique<JournalFile>(*p.options.journalFile);
  } catch (const BadInput& e) {
    reportError(e.what());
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
  reportSettingsNotices(p.settingsNotices, transcript.get());
  const int sink = journal.addSink([&](const wshost::Event& e) {
    if (journalFile) journalFile->write(e);
    if (transcript) transcript->write(e);
  });

  // Live mode always runs the real engine; a scenario only with --listen, so
  // that it stays deterministic and writes nothing.
  if (!p.script || p.options.listen) {
    engine::useRealEngine(true);
    if (p.options.listen) engine::setListenAddresses(*p.options.listen);
    if (p.options.forward) engine::setForwardTransport(*p.options.forward);
    const bool showInfo = transcript != nullptr;
    engine::setReportSink([showInfo](int severity, const std::string& text) {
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

  // A scenario that runs the real engine says where each run listens (port 0
  // binds an ephemeral port) and, at its end, what the runs received and
  // kept: --quiet keeps both, as in live mode.
  const bool scenarioEngine = p.script && p.options.listen;
  int listeningSink = 0;
  if (scenarioEngine) {
    listeningSink = journal.addSink([t = transcript.get()](const wshost::Event& e) {
      if (e.svc == "engine" && e.op == "Start" && e.number("result") == 0) {
        noteEvenIfQuiet(t, listeningLine());
      }
    });
  }

  int status = 0;
  try {
    Session session(p.modulePath, transcript.get());
    if (p.script) {
      for (const Command& c : *p.script) {
        try {
          session.execute(c);
        } catch (const BadInput& e) {
          // A library that loaded when probed may still fail when loaded again.
          throw badInputAt(p.scriptName, c.line, e.what());
        }
      }
      if (session.loaded()) session.unload();
      if (scenarioEngine) {
        journal.removeSink(listeningSink);
        listeningSink = 0;
        noteEvenIfQuiet(transcript.get(), stopSummary());
      }
    } else {
      runLive(session, p.modulePath, p.options.settingsFile, p.settingsContent, p.settings,
              transcript.get());
    }
    status = session.allConfirmed() ? 0 : 1;
  } catch (const BadInput& e) {
    reportError(e.what());
    status = 2;
  }
  wshost::store::waitIdle();
  if (listeningSink != 0) journal.removeSink(listeningSink);
  journal.removeSink(sink);
  if (journalFile && journalFile->failed()) status = 2;
  return status;
}
