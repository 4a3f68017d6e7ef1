#include "program/options.h"

#include "program/bad_input.h"
#include "program/setting_keys.h"

namespace wshost::program {

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& token = arguments[i];
    if (optionsEnded || token.size() < 2 || token[0] != '-') {
      throw BadInput("unexpected argument '" + token + "' (see --help)");
    }
    if (token == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" gives its value inline; "--name value" in the next argument.
    const auto equals = token.rfind("--", 0) == 0 ? token.find('=') : std::string::npos;
    const std::string arg = token.substr(0, equals);
    std::optional<std::string> inlineValue;
    if (equals != std::string::npos) inlineValue = token.substr(equals + 1);
    bool valueTaken = false;
    auto value = [&]() -> std::string {
      valueTaken = true;
      if (inlineValue) return *inlineValue;
      if (i + 1 >= arguments.size()) throw BadInput("option " + arg + " needs a value");
      return arguments[++i];
    };
    // A path that is empty would silently mean "none" or "the default".
    auto path = [&]() -> std::string {
      std::string text = value();
      if (text.empty()) throw BadInput("option " + arg + " needs a non-empty path");
      return text;
    };
    if (arg == "--module") {
      options.modulePath = path();
    } else if (arg == "--settings") {
      options.settingsFile = path();
    } else if (arg == "--script") {
      options.scriptFile = path();
    } else if (arg == "--journal") {
      options.journalFile = path();
    } else if (arg == "--trace-level") {
      const std::string text = value();
      const auto level = parseInt32(text);
      if (!level || *level < 0 || *level > kHighestTraceLevel) {
        throw BadInput("--trace-level needs 0, 1 or 2, got '" + text + "'");
      }
      options.traceLevel = *level;
    } else if (arg == "--listen") {
      options.listen = value();
    } else if (arg == "--forward") {
      options.forward = value();
      if (*options.forward != "udp" && *options.forward != "tcp" && *options.forward != "relp" &&
          *options.forward != "tls") {
        throw BadInput("--forward needs udp, tcp, relp or tls, got '" + *options.forward + "'");
      }
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      options.version = true;
    } else {
      throw BadInput("unknown option '" + arg + "' (see --help)");
    }
    if (inlineValue && !valueTaken) throw BadInput("option " + arg + " takes no value");
  }
  return options;
}

const char* usageText() {
  return R"(Usage: wirescribe-host [--module PATH] [--settings FILE] [--script FILE|-]
                       [--journal FILE] [--trace-level N] [--quiet] [--help] [--version]
                       [--listen ADDR[,ADDR...]] [--forward udp|tcp|relp|tls]

Runs the WIRESCRIBE module inside stand-ins of the controller host's services,
the way the host does, and shows every call it makes.

Options:
  --module PATH      module library to load (default: the one beside this program)
  --settings FILE    settings file, one "key = value" a line; keys ml_logging,
                     hostname, port, directory or their ids 658, 302, 231, 998
                     (default: built-in settings; see "Settings file" below)
  --script FILE|-    run a scenario instead of the live mode ("-": standard input)
  --journal FILE     also write the journal of calls to FILE as JSON Lines; FILE
                     is created or truncated and must be a regular file, neither
                     the settings file nor the script
  --trace-level N    trace levels 1..N are on: 0 (off), 1 (lifecycle hooks) or
                     2 (everything, the default)
  --quiet            no transcript on standard output; the line naming where the
                     engine listens and the stop summary are still printed
                     (live mode, and a scenario with --listen)
  --listen ADDR[,ADDR...]
                     where the logging engine receives: udp://HOST:PORT,
                     tcp://HOST:PORT or tls://HOST:PORT (TCP with TLS; see
                     WIRESCRIBE_TLS_CERT) (port 0: an ephemeral port). Live mode always
                     runs the engine (default: WIRESCRIBE_LISTEN, else
                     udp://127.0.0.1:5514,tcp://127.0.0.1:5514); a scenario runs it
                     only with --listen. A malformed address (from --listen or
                     WIRESCRIBE_LISTEN) is refused before anything starts
  --forward udp|tcp|relp|tls
                     how the engine forwards to the collector that the settings
                     hostname and port name (default: WIRESCRIBE_FORWARD_TRANSPORT,
                     else udp); relp: rsyslog's acknowledged delivery (imrelp);
                     tls needs WIRESCRIBE_FORWARD_TLS_CA
  -h, --help         show this text
  -V, --version      show the version

An option's value may also be given as --option=VALUE; "--" ends the options.
The settings file, the script and the module must be regular files; a settings
file or script may hold at most 1048576 bytes (1 MiB).

Settings file: "key = value" lines; a line starting with '#' is a comment (a
'#' after a value is part of it). What is not a value at all is refused with
file and line (exit status 2): an unknown key, a line without '=', an integer
key whose text is no signed 32-bit integer (ml_logging: 1 or 0; port: 1-65535),
a trailing "# comment" after an integer. A value the store holds but the
engine cannot use is kept, so that the module's edge cases stay testable, and
warned about on standard error with file and line: a port outside 1..65535,
ml_logging other than 0 or 1, "host:port" in hostname, a "#" in a text value,
and settings that keep records nowhere (no directory, nothing forwarded). A
directory "~" or "~/..." is taken from HOME (the transcript says where);
"~user/..." is refused.

Live mode (no --script): loads the module, runs the start-up order
(initModule ... startModule) and stays up, printing where the engine listens;
an engine that could not start is said on standard error. Each save of the
settings file writes every changed attribute to the store, one change
notification each. Ctrl-C (SIGINT), SIGTERM or SIGHUP runs the shut-down
order, unloads the module, prints what the engine received, wrote, dropped
and forwarded, and exits. When standard output is closed (a reader that has
gone), the transcript is dropped and the run goes on.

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

Environment: the engine reads these at each start (a bad value is reported
and its default kept); --listen and --forward take precedence over theirs.
  WIRESCRIBE_LISTEN             where it receives (as --listen)
  WIRESCRIBE_FILE_SIZE          rotation size of a log file, bytes (10485760)
  WIRESCRIBE_FILE_MODE          mode of the files it creates, octal 600-777 (640)
  WIRESCRIBE_RCVBUF             UDP receive buffer asked for, bytes (67108864)
  WIRESCRIBE_TCP_THREADS        TCP connection threads, 1-64 (2)
  WIRESCRIBE_UDP_THREADS        UDP receive threads per address, 1-64 (half the
                                processors, 1-4; 1 on Windows)
  WIRESCRIBE_MAX_MESSAGE        largest TCP message, bytes, 480-16777216 (65536)
  WIRESCRIBE_FRAME_TIMEOUT_MS   silence inside a TCP frame that closes it (10000)
  WIRESCRIBE_FRAME_DEADLINE_MS  time from a TCP frame's first byte to its end (60000)
  WIRESCRIBE_TCP_HELD_BYTES     bytes unfinished TCP frames may hold (67108864)
  WIRESCRIBE_TCP_MAX_CONNECTIONS
                                TCP connections served at once (4096)
  WIRESCRIBE_TCP_MAX_PER_SENDER TCP connections from one sender address (256)
  WIRESCRIBE_RESTART_GRACE_MS   how long sockets outlive a stop (2000)
  WIRESCRIBE_REPORT_FILE        append the engine's reports to this file instead
                                of standard error
  WIRESCRIBE_REPORT_FILE_SIZE   bound of the directory's report file, bytes (1048576)
  WIRESCRIBE_COMPRESS           1: closed log files are compressed to .gz (1)
  WIRESCRIBE_DIR_BUDGET         bytes the log files may take together (1073741824)
  WIRESCRIBE_MAX_AGE            seconds after which a closed log file goes (0: none)
  WIRESCRIBE_COUNTERS_INTERVAL_MS
                                how often a running engine shows its counters (60000)
  WIRESCRIBE_FORWARD_TRANSPORT  udp, tcp, relp or tls (as --forward; udp)
  WIRESCRIBE_FORWARD_MAX_MESSAGE
                                longest message forwarded; longer ones are cut (8192)
  WIRESCRIBE_FORWARD_QUEUE      records the forward queue holds (1000000)
  WIRESCRIBE_FORWARD_QUEUE_BYTES bytes the forward queue holds (67108864)
  WIRESCRIBE_FORWARD_DRAIN_MS   how long a stop sends what is queued (2000)
  WIRESCRIBE_FORWARD_RESOLVE_SECONDS
                                how often the collector's name is looked up (60)
  WIRESCRIBE_FORWARD_RELP_ACK_MS
                                relp: how long the collector may leave records
                                unacknowledged before the link counts as dead (10000)
  WIRESCRIBE_FORWARD_DEAD_LINK_MS
                                how long a silent TCP collector is waited for before
                                the connection is made again (20000)
  WIRESCRIBE_FORWARD_MARK_SENDER
                                1: a message without a host name is forwarded with
                                its sender's address in its place (0: bytes unchanged)
  WIRESCRIBE_FORWARD_TLS_CA     tls: the CA file (PEM) the collector's certificate
                                must chain to (required: no unverified mode)
  WIRESCRIBE_FORWARD_TLS_NAME   tls: the name the collector's certificate must
                                carry (default: the forward host)
  WIRESCRIBE_FORWARD_TLS_CERT   tls: a client certificate chain (PEM) to present
  WIRESCRIBE_FORWARD_TLS_KEY    tls: its private key (PEM)
  WIRESCRIBE_TLS_CERT           tls:// listeners: the server certificate chain (PEM)
  WIRESCRIBE_TLS_KEY            tls:// listeners: its private key (PEM)
  WIRESCRIBE_TLS_CLIENT_CA      tls:// listeners: when set, clients must present a
                                certificate that chains to this CA file
  WIRESCRIBE_FORWARD_CURSOR_MS  how often, at most, forwarding from the log files
                                makes its cursor durable (1000)

Exit status: 0 when every lifecycle step was confirmed, 1 when one was not,
2 for a usage error or bad input (also a module library whose loading throws),
or when the journal file could not be written.
)";
}

}  // namespace wshost::program
