#include "program/options.h"

#include "program/bad_input.h"
#include "program/setting_keys.h"

namespace wshost::program {

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= arguments.size()) throw BadInput("option " + arg + " needs a value");
      return arguments[++i];
    };
    if (arg == "--module") {
      options.modulePath = value();
    } else if (arg == "--settings") {
      options.settingsFile = value();
    } else if (arg == "--script") {
      options.scriptFile = value();
    } else if (arg == "--journal") {
      options.journalFile = value();
    } else if (arg == "--trace-level") {
      const std::string text = value();
      const auto level = parseInt32(text);
      if (!level || *level < 0) {
        throw BadInput("--trace-level needs a level of 0 or more, got '" + text + "'");
      }
      options.traceLevel = *level;
    } else if (arg == "--listen") {
      options.listen = value();
    } else if (arg == "--forward") {
      options.forward = value();
      if (*options.forward != "udp" && *options.forward != "tcp") {
        throw BadInput("--forward needs udp or tcp, got '" + *options.forward + "'");
      }
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      throw BadInput("unknown option '" + arg + "' (see --help)");
    }
  }
  return options;
}

const char* usageText() {
  return R"(Usage: wirescribe-host [--module PATH] [--settings FILE] [--script FILE|-]
                       [--journal FILE] [--trace-level N] [--quiet] [--help] [--version]
                       [--listen ADDR[,ADDR...]] [--forward udp|tcp]

Runs the WIRESCRIBE module inside stand-ins of the controller host's services,
the way the host does, and shows every call it makes.

Options:
  --module PATH      module library to load (default: the one beside this program)
  --settings FILE    settings file, one "key = value" a line; keys ml_logging,
                     hostname, port, directory or their ids 658, 302, 231, 998
                     (default: built-in settings)
  --script FILE|-    run a scenario instead of the live mode ("-": standard input)
  --journal FILE     also write the journal of calls to FILE as JSON Lines
  --trace-level N    trace levels 1..N are on (default 2; 0 turns tracing off)
  --quiet            no transcript on standard output
  --listen ADDR[,ADDR...]
                     where the logging engine receives: udp://HOST:PORT or
                     tcp://HOST:PORT (port 0: an ephemeral port). Live mode always
                     runs the engine (default udp://127.0.0.1:5514,tcp://127.0.0.1:5514);
                     a scenario runs it only with --listen
  --forward udp|tcp  how the engine forwards to the collector that the settings
                     hostname and port name (default: WIRESCRIBE_FORWARD_TRANSPORT,
                     else udp)
  --help             show this text
  --version          show the version

Live mode (no --script): loads the module, runs the start-up order
(initModule ... startModule) and stays up. Each save of the settings file writes
every changed attribute to the store, one change notification each. Ctrl-C
(SIGINT) or SIGTERM runs the shut-down order, unloads the module and exits.

Scenario commands, one a line ('#' starts a comment line):
  load [PATH]                    load the module, GetMfw2Module("WIRESCRIBE Module")
  unload                         unload the module library
  getmodule NAME...              call GetMfw2Module with NAME
  initModule ... terminateModule run that lifecycle step (any of the 14)
  up / down                      the start-up / shut-down order of the live mode
  set KEY VALUE...               write the attribute and wait until handled
  notify KEY                     change notification without a new value (any id)
  trace LEVEL on|off             turn one trace level on or off
  engine start-result CODE       the next WirescribeCore_Start returns CODE
  engine exit-code CODE          the next WirescribeCore_GetExitCode returns CODE
  tarni service empty            the next ITarn::Connect yields nothing
  tarni client empty             the next openClient yields nothing
  tarni firewall-control empty   the next getFirewallControl yields nothing
  store fail KEY                 the next read of that attribute throws
  sleep MS                       wait MS milliseconds

Exit status: 0 when every lifecycle step was confirmed, 1 when one was not,
2 for a usage error or bad input.
)";
}

}  // namespace wshost::program
