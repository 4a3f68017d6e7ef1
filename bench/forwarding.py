"""The forwarding part of bench/run: each forwarder receives numbered records
over UDP from bench-sender and forwards them over UDP or TCP to
bench-collector, which counts every record (by its sequence number) and is
faster than any of the forwarders. The forwarders: our engine (its files and
its forwarder), rsyslog (imudp, omfile, omfwd with a LinkedList action queue)
and syslog-ng (network() source, file and network() destinations), one after
another at each rate, on the same ports and sizes."""

import json
import os
import shutil
import subprocess
import tempfile
import time

SYSLOG_NG = "/opt/wirescribe-peers/syslog-ng/syslog-ng"
WHO = ("engine", "rsyslog", "syslog-ng")
TRANSPORTS = ("udp", "tcp")
# (rate, senders) up to the engine's lossless receive rate, which the full run
# takes from its grid when that ran (the last row then is that rate).
FULL_RATES = [(100000, 1), (200000, 1), (400000, 2), (800000, 4)]
SMOKE_RATES = [(50000, 1)]
SYSLOG_NG_CONF = """@version: 3.38
# syslog-ng forwarding as the engine does: UDP in on loopback, each message
# to a file and on to a collector through a network() destination with a
# queue of its own.
options { stats-freq(0); threaded(yes); create-dirs(no); use-dns(no); use-fqdn(no);
          chain-hostnames(no); keep-hostname(yes); };
source s_in { network(ip("127.0.0.1") port(@PORT@) transport("udp") flags(no-parse)
                      so-rcvbuf(67108864) log-iw-size(100000)); };
destination d_file { file("@OUT@/messages.log" template("$MSG\\n") flush-lines(1000)); };
destination d_fwd { network("127.0.0.1" port(@FWDPORT@) transport("@FWDPROTO@")
                            log-fifo-size(2000000) template("$MSG\\n") @DISKBUFFER@); };
log { source(s_in); destination(d_file); destination(d_fwd); };
"""


class Collector:
    """bench-collector on `port`: counts every numbered record that arrives."""

    def __init__(self, r, run_dir, port, transport, n, senders):
        self.r = r
        self.stderr_path = os.path.join(run_dir, "collector.stderr")
        self.proc = subprocess.Popen(
            [os.path.join(r.BIN, "bench-collector"), f"--{transport}", f"127.0.0.1:{port}",
             "--count", str(n), "--senders", str(senders)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(self.stderr_path, "wb"))
        line = r.read_line(self.proc, 10)
        if not line or not line.startswith("bound="):
            raise r.Failed(f"collector did not start: {line}")
        self.rcvbuf = int(line.split("rcvbuf=")[1])

    def counts(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()
        line = self.r.read_line(self.proc, 10)
        if not line:
            raise self.r.Failed("collector does not answer")
        return {k: int(v) for k, v in (kv.split("=") for kv in line.split())}

    def wait_quiet(self, quiet=1.5, limit=120.0):
        deadline = time.time() + limit
        last = self.counts()["received"]
        changed = time.time()
        while time.time() < deadline:
            time.sleep(0.1)
            now = self.counts()["received"]
            if now != last:
                last, changed = now, time.time()
            elif time.time() - changed >= quiet:
                break

    def stop(self):
        counts = self.counts()
        self.proc.stdin.close()
        self.proc.wait(10)
        return counts


class SyslogNg:
    def __init__(self, r, run_dir, port, fwdport, transport, disk_buffer=False):
        """With `disk_buffer`, the destination keeps its queue in a reliable
        disk buffer (its documented setting for not losing messages while the
        collector is away), reconnecting every second."""
        self.name = "syslog-ng"
        self.note = ""
        self.out = os.path.join(run_dir, "out")
        os.makedirs(self.out)
        self.port = port
        text = SYSLOG_NG_CONF
        buffer = ""
        if disk_buffer:
            buffer_dir = os.path.join(run_dir, "disk-buffer")
            os.makedirs(buffer_dir)
            buffer = (f'time-reopen(1) disk-buffer(reliable(yes) dir("{buffer_dir}") '
                      'disk-buf-size(1073741824) mem-buf-size(16777216))')
        for key, value in {"PORT": str(port), "OUT": self.out, "FWDPORT": str(fwdport),
                           "FWDPROTO": transport, "DISKBUFFER": buffer}.items():
            text = text.replace(f"@{key}@", value)
        conf = os.path.join(run_dir, "syslog-ng.conf")
        with open(conf, "w") as f:
            f.write(text)
        self.stderr_path = os.path.join(run_dir, "stderr.log")
        self.proc = subprocess.Popen(
            [SYSLOG_NG, "-F", "-f", conf, "-p", os.path.join(run_dir, "syslog-ng.pid"),
             "-R", os.path.join(run_dir, "syslog-ng.persist"),
             "-c", os.path.join(run_dir, "syslog-ng.ctl")],
            stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "wb"))
        deadline = time.time() + 15
        while not r.udp_port_held(port):
            if self.proc.poll() is not None or time.time() > deadline:
                with open(self.stderr_path, errors="replace") as f:
                    why = f.read()[-600:]
                raise r.Failed(f"syslog-ng does not receive on UDP {port}: {why}")
            time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode


def forwarder(r, env, who, run_dir, transport):
    if who == "engine":
        return r.EngineReceiver(os.path.join(run_dir, "engine"), env.port, env.engine_library,
                                ["-fwdhost", "127.0.0.1", "-fwdport", str(env.port2)],
                                env_extra={"WIRESCRIBE_FORWARD_TRANSPORT": transport})
    if who == "rsyslog":
        rs_dir = os.path.join(run_dir, "rsyslog")
        os.makedirs(rs_dir)
        return r.RsyslogReceiver("rsyslog-omfwd-queue", rs_dir, env.port, "forward-queue.conf",
                                 {"FWDPORT": str(env.port2), "FWDPROTO": transport})
    return SyslogNg(r, os.path.join(run_dir, "syslog-ng"), env.port, env.port2, transport)


def engine_counts(directory):
    """The engine's final counters of its forwarder (its status file), or None."""
    try:
        with open(os.path.join(directory, "wirescribe-status.json")) as f:
            status = json.load(f)
    except (OSError, ValueError):
        return None
    return {k: v for k, v in status.items()
            if k.startswith("forward") or k in ("udpDroppedByKernel", "droppedQueueFull")}


def engine_drops(counts):
    if not counts:
        return "no status file"
    return (f"forward queue drops {counts.get('forwardDroppedQueueFull')}, receive kernel drops "
            f"{counts.get('udpDroppedByKernel')}, send errors {counts.get('forwardDroppedSendError')}")


def measure(r, env, who, transport, rate, senders, n):
    """One forwarder at one rate: what it wrote to its files (what it took in)
    and what the collector counted."""
    run_dir = tempfile.mkdtemp(prefix=f"fwding-{who}-{transport}-", dir=env.work)
    result = {"who": who, "transport": transport, "rate": rate, "senders": senders, "n": n,
              "ok": False}
    receiver = collector = None
    try:
        collector = Collector(r, run_dir, env.port2, transport, n, senders)
        result["collector_rcvbuf"] = collector.rcvbuf
        receiver = forwarder(r, env, who, run_dir, transport)
        pid = receiver.proc.pid
        cpu0 = r.cpu_seconds(pid)
        first, last = r.finish_senders(r.start_senders(env.port, n, rate, senders))
        r.wait_quiet(receiver.out)
        collector.wait_quiet()
        cpu1 = r.cpu_seconds(pid)
        result["rss_kib"] = r.peak_rss_kib(pid)
        receiver.stop()
        counts = collector.stop()
        written = r.count_sequences(r.output_files(receiver.out), n)
        result.update(ok=True, offered=n / max(1e-9, (last - first) / 1e9),
                      written=written.written, forwarded=counts["distinct"],
                      duplicates=counts["duplicates"], out_of_order=counts["out_of_order"],
                      kernel_drops=counts["kernel_drops"], cpu=cpu1 - cpu0)
        if who == "engine":
            result["engine_counts"] = engine_counts(receiver.out)
        r.log(f"forwarding {who} {transport} rate={rate or 'full'}: offered "
              f"{result['offered']:,.0f}/s, written {written.written:,}, forwarded "
              f"{counts['distinct']:,} of {n:,} (out of order {counts['out_of_order']}, "
              f"duplicates {counts['duplicates']}, collector kernel drops "
              f"{counts['kernel_drops']}, rcvbuf {collector.rcvbuf:,}), cpu {cpu1 - cpu0:.2f} s"
              + (f", engine: {engine_drops(result.get('engine_counts'))}" if who == "engine"
                 else ""))
    except (r.Failed, subprocess.TimeoutExpired, KeyError, ValueError, OSError) as e:
        result["error"] = f"forwarding {who} {transport}: {e}"
        r.log(f"forwarding {who} {transport}: FAILED: {e}")
        for p in (receiver.proc if receiver else None, collector.proc if collector else None):
            if p and p.poll() is None:
                r.end_process(p)
    finally:
        if not env.keep:
            shutil.rmtree(run_dir, ignore_errors=True)
    return result


def run(r, env, engine_ok, lossless=0):
    """Every forwarder at every rate over both transports; in the full run
    the top rate is `lossless` (the engine's lossless receive rate), when
    known. syslog-ng is left out, saying so, when it is not installed."""
    rates = list(FULL_RATES if env.full else SMOKE_RATES)
    if env.full and lossless >= 100000:
        top = int(lossless) // 10000 * 10000
        rates = [(rate, senders) for rate, senders in rates if rate < top] + [(top, 4)]
    who = [w for w in WHO if w != "engine" or engine_ok]
    if not os.access(SYSLOG_NG, os.X_OK):
        r.log(f"forwarding: {SYSLOG_NG} not found (.ci/install-syslog-ng): syslog-ng left out")
        who.remove("syslog-ng")
    results = []
    for transport in TRANSPORTS:
        for rate, senders in rates:
            for w in who:
                results.append(measure(r, env, w, transport, rate, senders, env.n))
    return results


def failures(results, env):
    """A forwarder or tool that did not work fails the run; so does, in the
    smoke run, our engine forwarding fewer records than it wrote, or any
    out of order or twice."""
    found = []
    for f in results:
        if not f.get("ok"):
            found.append(f.get("error", "forwarding: a measurement failed"))
        elif f["who"] == "engine" and not env.full and (
                f["forwarded"] < f["written"] or f["out_of_order"] or f["duplicates"]):
            found.append(f"forwarding engine {f['transport']}: forwarded {f['forwarded']} of "
                         f"{f['written']} written, {f['out_of_order']} out of order, "
                         f"{f['duplicates']} duplicates")
    return found


def report(results):
    """The report's section, as Markdown lines."""
    L = ["## Forwarding to a counting collector (UDP and TCP, beside rsyslog and syslog-ng)", "",
         "Numbered records over UDP into each forwarder, which writes them to its files and "
         "forwards them over UDP or TCP to a counting collector (bench-collector: recvmmsg in "
         "batches of 1024 with a forced receive buffer, or octet-counted TCP) that is faster "
         "than any of them. rsyslog: imudp, omfile, omfwd with a LinkedList action queue; "
         "syslog-ng: network() source, file() and network() destinations.", "",
         "| forwarder | transport | rate | offered | written | forwarded | out of order | "
         "collector drops | forward queue drops | CPU | peak RSS |",
         "|---|---|---|---|---|---|---|---|---|---|---|"]
    for f in results:
        if not f.get("ok"):
            L.append(f"| {f['who']} | {f['transport']} | {f['rate'] or 'full'} | failed: "
                     f"{f.get('error', '')} | | | | | | | |")
            continue
        L.append(f"| {f['who']} | {f['transport']} | {f['rate'] or 'full'} | "
                 f"{f['offered']:,.0f}/s | {f['written']:,} | {f['forwarded']:,} of "
                 f"{f['n']:,} | {f['out_of_order']} | {f['kernel_drops']} | "
                 f"{(f.get('engine_counts') or {}).get('forwardDroppedQueueFull', '')} | "
                 f"{f['cpu']:.2f} s | "
                 f"{f.get('rss_kib', 0) / 1024:.0f} MiB |")
    rcvbuf = [f["collector_rcvbuf"] for f in results if "collector_rcvbuf" in f]
    if rcvbuf:
        L += ["", f"The collector's UDP receive buffer as granted: {rcvbuf[0]:,} bytes."]
    return L + [""]
