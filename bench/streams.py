"""The benchmark's sustained streams, floors, syslog-ng, TCP delivery, low
rates and idle wake-ups, and the Windows build under wine; loaded by bench/run,
which hands over its own module with bind() (processes, senders, counting).

Every figure is a point measured `reps` times; the report gives the median
and the range (lowest to highest) of each figure over the repetitions.
"""

import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time

R = None  # bench/run's module


def bind(run_module):
    global R
    R = run_module


# (offered rate per second, 0 = full speed; sender processes)
SUSTAINED_GRID = [(200000, 1), (500000, 2), (1000000, 4), (1500000, 6), (2000000, 8),
                  (0, 1), (0, 2), (0, 4), (0, 8)]
SUSTAINED_TARGETS = ["engine", "rsyslog-tuned", "syslog-ng-tuned", "floor-kernel", "floor-write"]
TCP_CONNECTIONS = [1, 100, 1000]
TCP_TARGETS = ["engine", "rsyslog-tuned", "syslog-ng-tuned"]
LOW_RATES = [1000, 10000]
LOW_TARGETS = ["engine", "rsyslog-default", "rsyslog-tuned", "syslog-ng-default",
               "syslog-ng-tuned"]
NAMES = {"engine": "our engine", "rsyslog-default": "rsyslog default",
         "rsyslog-tuned": "rsyslog tuned", "syslog-ng-default": "syslog-ng default",
         "syslog-ng-tuned": "syslog-ng tuned", "floor-kernel": "kernel floor",
         "floor-write": "write floor"}
SYSLOG_NG = "/opt/wirescribe-peers/syslog-ng/syslog-ng"
NOBODY = 65534


def name(target, threads=1):
    return NAMES[target] + (f" ({threads} threads)" if threads > 1 else "")


# ---------------------------------------------------------------------------
# Receivers of this part

def floor_group(run_dir, port, mode, threads):
    """bench-floor in kernel or write mode on `threads` sockets of one
    SO_REUSEPORT group."""
    if True:
        receiver = R.Receiver(f"floor-{mode}", run_dir, port)
        receiver.popen([os.path.join(R.BIN, "bench-floor"), "--udp", f"127.0.0.1:{port}",
                        "--out", os.path.join(receiver.out, "floor.log"), "--mode", mode,
                        "--threads", str(threads)])
        line = R.read_line(receiver.proc, 10)
        if not line or not line.startswith("bound="):
            raise R.Failed(f"floor did not start: {receiver.stderr_text()}")
        receiver.note = line
        receiver.counts_only = mode == "kernel"
        return receiver


def syslog_ng_available():
    if not os.path.exists(SYSLOG_NG):
        return False
    return subprocess.run([SYSLOG_NG, "--version"], capture_output=True).returncode == 0


def install_syslog_ng():
    """syslog-ng in its private prefix, through .ci/install-syslog-ng when it
    is missing and the run may install; True when it is there."""
    if syslog_ng_available():
        return True
    if os.geteuid() != 0:
        R.log("syslog-ng missing and not root to install it: its targets are skipped")
        return False
    R.log("installing syslog-ng into its private prefix (.ci/install-syslog-ng)")
    subprocess.run([os.path.join(R.ROOT, ".ci", "install-syslog-ng")], check=False)
    return syslog_ng_available()


def syslog_ng_receiver(target, run_dir, port, tcp=False):
    """syslog-ng from its private prefix with bench/syslog-ng/CONF, as the
    unprivileged user nobody (setpriv), in the foreground, ended by its pid."""
    if not syslog_ng_available():
        raise R.Failed("syslog-ng not installed in /opt/wirescribe-peers/syslog-ng")
    receiver = R.Receiver(target, run_dir, port)
    conf_name = ("tuned-tcp.conf" if tcp else
                 "tuned.conf" if target == "syslog-ng-tuned" else "default.conf")
    with open(os.path.join(R.BENCH, "syslog-ng", conf_name)) as f:
        text = f.read().replace("@PORT@", str(port)).replace("@OUT@", receiver.out)
    conf = os.path.join(run_dir, conf_name)
    with open(conf, "w") as f:
        f.write(text)
    for base, dirs, files in os.walk(run_dir):
        for entry in [base] + [os.path.join(base, x) for x in dirs + files]:
            os.chown(entry, NOBODY, NOBODY)
    cmd = [SYSLOG_NG, "-F", "-f", conf, "-p", os.path.join(run_dir, "syslog-ng.pid"),
           "-R", os.path.join(run_dir, "syslog-ng.persist"), "-c",
           os.path.join(run_dir, "syslog-ng.ctl")]
    if os.geteuid() == 0:
        cmd = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + cmd
    receiver.popen(cmd)
    if tcp:
        R.wait_tcp_listening(receiver, port)
    else:
        receiver.wait_udp()
    return receiver


def make(env, target, run_dir, threads=1, transport="udp", connections=1):
    if target == "engine":
        extra = {"WIRESCRIBE_UDP_THREADS": str(threads)}
        if connections > 256:
            # Its documented limit per sender address (default 256), raised
            # as the peers' connection limits are: every connection of the
            # benchmark comes from 127.0.0.1.
            extra["WIRESCRIBE_TCP_MAX_PER_SENDER"] = str(connections)
        receiver = R.EngineReceiver(run_dir, env.port, env.engine_library, env_extra=extra)
        if transport == "tcp":
            R.wait_tcp_listening(receiver, env.port)
        return receiver
    if target.startswith("syslog-ng"):
        return syslog_ng_receiver(target, run_dir, env.port, transport == "tcp")
    if target.startswith("floor-"):
        return floor_group(run_dir, env.port, target[len("floor-"):], threads)
    return R.make_receiver(target, run_dir, env.port, env, transport)


def granted_rcvbuf(port):
    """The receive buffer the kernel gave the UDP socket(s) on 127.0.0.1:PORT
    (ss's rb, bytes), or None."""
    try:
        out = subprocess.run(["ss", "-uamnH", f"sport = :{port}"], capture_output=True,
                             text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    sizes = [int(x) for x in re.findall(r"rb(\d+)", out)]
    return max(sizes) if sizes else None


def context_switches(pid):
    """Per live thread, its voluntary and involuntary context switches: each
    is one wake-up or preemption of that thread."""
    counts = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                counts[tid] = sum(int(line.split()[1]) for line in f if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return counts


def switches_between(before, after):
    """The context switches between two samples: the growth of each thread
    seen in both, and all of each thread started in between. A thread that
    ended in between is not counted (its last switches are gone with it)."""
    return sum(n - before.get(tid, 0) for tid, n in after.items())


def counted(receiver, n):
    """(written, duplicates, outside) of 0..n-1: from the sequence numbers
    in the files, or from a kernel floor's counts."""
    files = R.output_files(receiver.out)
    if getattr(receiver, "counts_only", False):
        total = 0
        for path in files:
            m = re.search(rb"received=(\d+)", R.read_output(path))
            total += int(m.group(1)) if m else 0
        return min(total, n), 0, max(0, total - n)
    c = R.count_sequences(files, n)
    return c.written, c.duplicates, c.outside


# ---------------------------------------------------------------------------
# One run of one point

def run_once(env, target, rate, senders, n, threads=1, transport="udp", connections=1):
    run_dir = tempfile.mkdtemp(prefix=f"{target}-", dir=env.work)
    os.chmod(run_dir, 0o755)
    result = {"ok": False}
    receiver = None
    try:
        receiver = make(env, target, run_dir, threads, transport, connections)
        pid = receiver.proc.pid
        if transport == "udp":
            result["rcvbuf"] = granted_rcvbuf(env.port)
        cpu0 = R.cpu_seconds(pid)
        first, last = R.finish_senders(
            R.start_senders(env.port, n, rate, senders, transport, connections),
            timeout=max(300, 3 * n / max(rate, 100000)))
        newest = R.wait_quiet(receiver.out, quiet=1.5, limit=max(60, n / 50000))
        cpu1 = R.cpu_seconds(pid)
        result["rss_kib"] = R.peak_rss_kib(pid)
        receiver.stop()
        written, duplicates, outside = counted(receiver, n)
        result.update(ok=True, offered=n / max(1e-9, (last - first) / 1e9), written=written,
                      lost=n - written, duplicates=duplicates, outside=outside,
                      elapsed=max(0, newest - first) / 1e9, cpu=cpu1 - cpu0)
        result["throughput"] = written / max(1e-9, result["elapsed"])
        result["cpu_us_per_msg"] = 1e6 * result["cpu"] / max(1, written)
    except (R.Failed, subprocess.TimeoutExpired) as e:
        result["error"] = str(e)
    finally:
        if receiver and receiver.proc and receiver.proc.poll() is None:
            R.end_process(receiver.proc)
        if not env.keep:
            shutil.rmtree(run_dir, ignore_errors=True)
    return result


def spread(values):
    """median, lowest, highest of `values` (None for an empty list)."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "low": min(values), "high": max(values)}


def measure(env, target, rate, senders, n, threads=1, transport="udp", connections=1):
    """One point `env.reps` times: the runs and, per figure, median and range."""
    runs = [run_once(env, target, rate, senders, n, threads, transport, connections)
            for _ in range(env.reps)]
    good = [r for r in runs if r.get("ok")]
    point = {"target": target, "rate": rate, "senders": senders, "n": n, "threads": threads,
             "transport": transport, "connections": connections, "runs": runs,
             "ok": len(good) == len(runs)}
    for key in ("offered", "lost", "cpu_us_per_msg", "throughput", "rss_kib", "rcvbuf",
                "elapsed"):
        point[key] = spread([r.get(key) for r in good])
    point["duplicates"] = sum(r.get("duplicates", 0) for r in good)
    errors = [r["error"] for r in runs if not r.get("ok")]
    if errors:
        point["error"] = errors[0]
    desc = (f"{name(target, threads)} {transport} rate={rate or 'full'} senders={senders} "
            f"n={n:,}" + (f" connections={connections}" if transport == "tcp" else ""))
    if good:
        R.log(f"{desc}: lost {fmt_spread(point['lost'], 0)}, "
              f"offered {fmt_spread(point['offered'], 0, 1000)}k/s, cpu/msg "
              f"{fmt_spread(point['cpu_us_per_msg'], 2)} µs"
              + (f", rcvbuf {point['rcvbuf']['median']:.0f}" if point["rcvbuf"] else "")
              + (f"; FAILED {len(errors)} of {len(runs)}: {errors[0]}" if errors else ""))
    else:
        R.log(f"{desc}: FAILED: {errors[0] if errors else '?'}")
    return point


def fmt_spread(s, digits=1, scale=1.0):
    if not s:
        return "n/a"
    m, lo, hi = s["median"] / scale, s["low"] / scale, s["high"] / scale
    if lo == hi:
        return f"{m:,.{digits}f}"
    return f"{m:,.{digits}f} ({lo:,.{digits}f}–{hi:,.{digits}f})"


# ---------------------------------------------------------------------------
# The parts

def engine_knows_threads(library):
    """Whether the engine library reads WIRESCRIBE_UDP_THREADS (its name is
    in the library's bytes); when not, it runs one receive thread whatever
    the variable says, and is measured once."""
    try:
        with open(library, "rb") as f:
            return b"WIRESCRIBE_UDP_THREADS" in f.read()
    except (OSError, TypeError):
        return False


def sustained(env, grid, targets, thread_counts, on_point=lambda points: None):
    """Each point of `grid` for each target; our engine and the floors once per
    thread count (syslog-ng and rsyslog with their one configuration)."""
    points = []
    engine_counts = thread_counts if engine_knows_threads(env.engine_library) else \
        [min(thread_counts)]
    for rate, senders in grid:
        for target in targets:
            counts = (engine_counts if target == "engine" else
                      thread_counts if target.startswith("floor") else [1])
            for threads in counts:
                points.append(measure(env, target, rate, senders, env.stream_n, threads))
                on_point(points)
    return points


def tcp_delivery(env, n, connections_list, targets):
    points = []
    for connections in connections_list:
        for target in targets:
            points.append(measure(env, target, 0, 1, n, 1, "tcp", connections))
    return points


def low_rates(env, rates, seconds, idle_seconds, targets):
    """CPU per message at each low rate over `seconds`, and wake-ups per
    second over `idle_seconds` with nothing arriving, after the stream."""
    rows = []
    for target in targets:
        for _ in range(env.reps):
            run_dir = tempfile.mkdtemp(prefix=f"low-{target}-", dir=env.work)
            os.chmod(run_dir, 0o755)
            receiver = None
            row = {"target": target, "ok": False}
            try:
                receiver = make(env, target, run_dir)
                pid = receiver.proc.pid
                time.sleep(0.5)
                for rate in rates:
                    n = int(rate * seconds)
                    cpu0 = R.cpu_seconds(pid)
                    R.finish_senders(R.start_senders(env.port, n, rate, 1))
                    R.wait_quiet(receiver.out, quiet=1.0, limit=30)
                    cpu1 = R.cpu_seconds(pid)
                    row[f"cpu_{rate}"] = 1e6 * (cpu1 - cpu0) / max(1, n)
                # Idle: settle, then count the threads' context switches.
                time.sleep(1.0)
                s0, t0 = context_switches(pid), time.time()
                time.sleep(idle_seconds)
                s1, t1 = context_switches(pid), time.time()
                row["wakeups"] = switches_between(s0, s1) / (t1 - t0)
                row["threads"] = len(os.listdir(f"/proc/{pid}/task"))
                receiver.stop()
                row["ok"] = True
            except (R.Failed, OSError) as e:
                row["error"] = str(e)
            finally:
                if receiver and receiver.proc and receiver.proc.poll() is None:
                    R.end_process(receiver.proc)
                if not env.keep:
                    shutil.rmtree(run_dir, ignore_errors=True)
            rows.append(row)
        good = [r for r in rows if r["target"] == target and r["ok"]]
        if good:
            R.log(f"low rates {name(target)}: " + ", ".join(
                f"{rate // 1000}k/s {fmt_spread(spread([r[f'cpu_{rate}'] for r in good]), 2)} "
                f"µs/msg" for rate in rates) + f", idle wake-ups "
                f"{fmt_spread(spread([r['wakeups'] for r in good]), 1)}/s")
        else:
            R.log(f"low rates {name(target)}: FAILED: "
                  f"{[r.get('error') for r in rows if r['target'] == target][:1]}")
    summary = {}
    for target in targets:
        good = [r for r in rows if r["target"] == target and r["ok"]]
        summary[target] = {"runs": len(good),
                           **{f"cpu_{rate}": spread([r[f"cpu_{rate}"] for r in good])
                              for rate in rates},
                           "wakeups": spread([r["wakeups"] for r in good]),
                           "threads": max((r["threads"] for r in good), default=None),
                           "error": next((r.get("error") for r in rows
                                          if r["target"] == target and not r["ok"]), None)}
    return {"rates": rates, "seconds": seconds, "idle_seconds": idle_seconds,
            "reps": env.reps, "targets": summary}


# ---------------------------------------------------------------------------
# The report

def lossless(points, target, threads=None):
    """The highest median offered rate among `target`'s points whose every
    run lost nothing (at `threads`, when given), with whether that point is
    full speed; (None, False) when it lost at every point or has none."""
    best, full = None, False
    for p in points:
        if p["target"] != target or (threads is not None and p["threads"] != threads):
            continue
        if not p["ok"] or not p["lost"] or p["lost"]["high"] != 0:
            continue
        rate = p["offered"]["median"]
        if best is None or rate > best:
            best, full = rate, p["rate"] == 0
    return best, full


def lowest_offered(points, target):
    rates = [p["offered"]["low"] for p in points if p["target"] == target and p["offered"]]
    return min(rates) if rates else None


def lossless_text(points, target, threads=None):
    rate, full = lossless(points, target, threads)
    if rate is None:
        if not any(p["target"] == target and p["offered"] for p in points):
            return "not measured"
        low = lowest_offered(points, target)
        return f"none: lost at every point (the lowest offered {low / 1000:,.0f}k/s)"
    return (f"≥ {rate / 1000:,.0f}k/s (lossless at full speed, the top of the grid)" if full
            else f"{rate / 1000:,.0f}k/s")


def ratio_check(label, points, ours, other, want, other_threads=None):
    """ours ÷ other lossless rate against `want` (≥); a ratio is printed only
    when both lost nothing somewhere: a peer that lost at every point gives
    no figure to divide by."""
    a, a_full = lossless(points, ours[0], ours[1])
    b, _ = lossless(points, other, other_threads)
    if a is None or b is None:
        why = ("our engine lost at every point" if a is None else
               f"{NAMES[other]} lost at every point measured, so there is no ratio to give "
               "(its lossless rate is below the grid's lowest point)")
        if a is None and b is None:
            why = "both lost at every point"
        met = a is not None and b is None
        return R.check(label, met, why + ("; ours is lossless up to "
                                          f"{a / 1000:,.0f}k/s" if a is not None else ""))
    r = a / b
    return R.check(label, r >= want, f"{'≥ ' if a_full else ''}{r:.2f} × "
                   f"({a / 1000:,.0f}k/s against {b / 1000:,.0f}k/s)")


def per_million_text(value):
    """Lost per million with three significant digits; 0 as it is."""
    if value == 0:
        return "0"
    return f"{value:,.3g}" if value < 1000 else f"{value:,.0f}"


def point_rows(points, targets):
    rows = ["| target | threads | offered rate | senders | offered (measured) | lost per million "
            "| CPU per message | written per second | peak RSS | receive buffer granted |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for p in points:
        if p["target"] not in targets:
            continue
        rate = f"{p['rate'] / 1000:,.0f}k/s" if p["rate"] else "full speed"
        if not p["offered"]:
            rows.append(f"| {NAMES[p['target']]} | {p['threads']} | {rate} | {p['senders']} | "
                        f"FAILED: {p.get('error', '')} | | | | | |")
            continue
        lpm = {k: 1e6 * v / p["n"] for k, v in p["lost"].items()}
        lost = " – ".join(dict.fromkeys(per_million_text(lpm[k]) for k in ("low", "high")))
        lost = per_million_text(lpm["median"]) + (f" ({lost})" if "–" in lost else "")
        rows.append(
            f"| {NAMES[p['target']]} | {p['threads']} | {rate} | {p['senders']} | "
            f"{fmt_spread(p['offered'], 0, 1000)}k/s | {lost} | "
            f"{fmt_spread(p['cpu_us_per_msg'], 2)} µs | {fmt_spread(p['throughput'], 0, 1000)}k/s | "
            f"{fmt_spread(p['rss_kib'], 0, 1024)} MiB | "
            f"{fmt_spread(p['rcvbuf'], 0, 1 << 20) + ' MiB' if p['rcvbuf'] else ''} |")
    return rows


def plots(points, loss_svg, cpu_svg):
    """Lost per million (log scale; a point without loss sits on the bottom
    line, labelled 0) and CPU per message, both against the offered rate."""
    if not shutil.which("gnuplot"):
        return "gnuplot not installed: no plot"
    d = tempfile.mkdtemp(prefix="plot-")
    series = {}
    for p in points:
        if not p["offered"]:
            continue
        key = (p["target"], p["threads"])
        series.setdefault(key, []).append(p)
    loss, cpu = [], []
    for (target, threads), ps in sorted(series.items()):
        ps.sort(key=lambda p: p["offered"]["median"])
        path = os.path.join(d, f"{target}-{threads}.dat")
        with open(path, "w") as f:
            for p in ps:
                lpm = [1e6 * p["lost"][k] / p["n"] for k in ("median", "low", "high")]
                lpm = [max(0.1, v) for v in lpm]
                c = p["cpu_us_per_msg"]
                f.write(f"{p['offered']['median'] / 1000:.1f} {lpm[0]:.3f} {lpm[1]:.3f} "
                        f"{lpm[2]:.3f} {c['median']:.3f} {c['low']:.3f} {c['high']:.3f}\n")
        title = name(target, threads)
        loss.append(f"'{path}' using 1:2:3:4 with yerrorlines title '{title}'")
        cpu.append(f"'{path}' using 1:5:6:7 with yerrorlines title '{title}'")
    if not loss:
        shutil.rmtree(d, ignore_errors=True)
        return "no data to plot"
    common = ["set terminal svg size 640,480 dynamic font 'sans,11'", "set key top left",
              "set grid", "set xlabel 'offered rate (thousand messages/s, medians of the runs)'"]
    loss_script = common + [
        f"set output '{loss_svg}'",
        "set title 'Lost per million messages against offered rate (UDP, 120-byte messages)'",
        "set ylabel 'lost per million (log scale; bottom line: none lost)'",
        "set logscale y", "set yrange [0.1:2e6]",
        "set ytics ('0' 0.1, '1' 1, '10' 10, '100' 100, '1k' 1000, '10k' 10000, "
        "'100k' 100000, '1M' 1000000)",
        "plot " + ", ".join(loss)]
    cpu_script = common + [
        f"set output '{cpu_svg}'",
        "set title 'Receiver CPU per message against offered rate (UDP)'",
        "set ylabel 'CPU per message written (microseconds)'", "set yrange [0:*]",
        "plot " + ", ".join(cpu)]
    try:
        for script in (loss_script, cpu_script):
            subprocess.run(["gnuplot"], input="\n".join(script).encode(), check=True,
                           capture_output=True)
    except subprocess.CalledProcessError as e:
        return f"gnuplot failed: {e.stderr.decode(errors='replace')[-300:]}"
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return None


def cpu_checks(points, threads_list):
    """CPU per message of ours ≤ 0.6 × rsyslog tuned's at every point where
    both lost nothing in every run."""
    ours = {(p["rate"], p["senders"]): p for p in points
            if p["target"] == "engine" and p["threads"] == min(threads_list)}
    pairs = []
    for p in points:
        if p["target"] != "rsyslog-tuned" or not p["lost"] or p["lost"]["high"]:
            continue
        o = ours.get((p["rate"], p["senders"]))
        if o and o["lost"] and o["lost"]["high"] == 0:
            pairs.append((p["rate"], o["cpu_us_per_msg"]["median"] / p["cpu_us_per_msg"]["median"]))
    if not pairs:
        return R.check("CPU per message ≤ 0.6 × rsyslog tuned's where both are lossless", False,
                       "no point where both lost nothing")
    worst = max(r for _, r in pairs)
    detail = ", ".join(f"{f'{rate / 1000:,.0f}k/s' if rate else 'full speed'}: {r:.2f} ×"
                       for rate, r in pairs)
    return R.check("CPU per message ≤ 0.6 × rsyslog tuned's where both are lossless",
                   worst <= 0.6, f"ours ÷ rsyslog tuned (engine with {min(threads_list)} thread"
                   f"{'s' if min(threads_list) > 1 else ''}): {detail}")


def floor_checks(points, threads_list):
    lines = []
    for t in threads_list:
        a, _ = lossless(points, "engine", t)
        b, b_full = lossless(points, "floor-kernel", t)
        label = f"lossless rate within 1.2 × the kernel floor's, {t} thread{'s' if t > 1 else ''}"
        if b is None:
            lines.append(R.check(label, a is not None, "the kernel floor lost at every point"))
        elif a is None:
            lines.append(R.check(label, False, "our engine lost at every point; the floor "
                                 f"is lossless up to {b / 1000:,.0f}k/s"))
        else:
            lines.append(R.check(label, b <= 1.2 * a, f"floor ÷ ours = {b / a:.2f} "
                                 f"({b / 1000:,.0f}k/s{' (full speed)' if b_full else ''} "
                                 f"against {a / 1000:,.0f}k/s)"))
    return lines


def rcvbuf_text(points, target):
    got = [p["rcvbuf"]["median"] for p in points if p["target"] == target and p["rcvbuf"]]
    return f"{max(got) / (1 << 20):.0f} MiB" if got else "n/a"


def report(env, results, doc_dir, stem):
    """The markdown lines of this part's sections, and the plot files written
    beside the report (DOC_DIR/STEM-loss.svg, STEM-cpu.svg)."""
    L = []
    st = results.get("sustained")
    tcp = results.get("tcp_delivery")
    low = results.get("low_rates")
    wine = results.get("wine")
    threads_list = results.get("threads", [1])
    engine_threads = threads_list
    if st and not engine_knows_threads(env.engine_library):
        engine_threads = [min(threads_list)]
    m = results["machine"]
    # What this means for you.
    L += ["## What this means for you", ""]
    if st:
        L.append(f"- Sustained UDP streams of {env.stream_n:,} messages per point, "
                 f"{env.reps} run{'s' if env.reps > 1 else ''} each: our engine is lossless up to "
                 + "; ".join(f"{lossless_text(st, 'engine', t)} with {t} receive "
                             f"thread{'s' if t > 1 else ''}" for t in engine_threads)
                 + f"; rsyslog tuned: {lossless_text(st, 'rsyslog-tuned')}; syslog-ng tuned: "
                 f"{lossless_text(st, 'syslog-ng-tuned')}; the kernel floor (nothing written): "
                 + "; ".join(f"{lossless_text(st, 'floor-kernel', t)} with {t} "
                             f"thread{'s' if t > 1 else ''}" for t in threads_list) + ".")
    if low:
        e = low["targets"].get("engine", {})
        if e.get("wakeups"):
            L.append(f"- Idle, our engine wakes {e['wakeups']['median']:.1f} times a second "
                     "(context switches of all its threads); the peers' figures are in "
                     "\"Low rates and idle\" below.")
    if st:
        top = max((p["offered"]["high"] for p in st if p["offered"]), default=0)
        L.append(f"- The senders (bench-sender processes on the same machine, UDP over "
                 f"loopback) offered at most {top / 1000:,.0f}k/s in this run: on loopback the "
                 "sending process also pays the kernel's delivery of each datagram, so the "
                 "higher fixed rates of the grid were offered as fast as the senders could go; "
                 "the tables give the rate measured at the senders.")
    L += ["- What the peers do that ours does not: rsyslog and syslog-ng parse every message "
          "(priority, header, host name, time stamp) and write it again through a template; "
          "our engine keeps the raw bytes of each message, adding only the receive time and "
          "the sender, with control characters escaped. Part of their CPU per message is "
          "that parsing: the comparison is of what each does with a stream, not of equal "
          "work.",
          f"- What the receive buffer contributes: it absorbs bursts, not a deficit. A stream "
          f"offered faster than a receiver drains fills any buffer; {env.stream_n:,} messages "
          f"of 120 bytes are {env.stream_n * 120 / 1e6:,.0f} MB of payload alone, and a "
          "receive buffer holds fewer datagrams than its size over 120 (the kernel charges "
          "each its bookkeeping too), so a loss-free point here means the receiver kept up. This run is root: our engine, rsyslog and "
          "the floors force their buffer with SO_RCVBUFFORCE (granted: engine "
          f"{rcvbuf_text(st or [], 'engine')}, rsyslog tuned {rcvbuf_text(st or [], 'rsyslog-tuned')}, "
          f"kernel floor {rcvbuf_text(st or [], 'floor-kernel')}); syslog-ng runs unprivileged "
          f"(user nobody) and asks with SO_RCVBUF, so net.core.rmem_max = {m['rmem_max']} caps "
          f"it: it got {rcvbuf_text(st or [], 'syslog-ng-tuned')} (the kernel doubles the "
          "figure asked for its bookkeeping).",
          "- The machine was shared with other developers building C++ during the run: the "
          "figures are noisy; the ranges show by how much.", ""]
    if st:
        L += ["## Sustained UDP streams", "",
              f"Each point: {env.stream_n:,} numbered messages of about 120 bytes from the "
              "given number of sender processes (sendmmsg), at a fixed rate split evenly over "
              "them or at full speed, into one target; then the target's files are counted. "
              f"{env.reps} run{'s' if env.reps > 1 else ''} per point; each figure is the median, with the range (lowest–"
              "highest) in brackets where the runs differ. Our engine runs with "
              "WIRESCRIBE_UDP_THREADS set to the thread count (its receive threads on one "
              "address). Floors: the kernel floor takes datagrams with recvmmsg into one reused "
              "buffer and only counts them; the write floor has a receiving thread that makes "
              "the engine's line (receive time once per batch, sender text kept per sender, "
              "escaped message) and a writing thread per socket; N threads are N sockets of one "
              "SO_REUSEPORT group. The kernel spreads the senders over those sockets by their "
              "source port, so one sender uses one socket whatever the thread count.", ""]
        if engine_threads != threads_list:
            L += [f"The engine library measured (`{os.path.basename(env.engine_library)}`) does "
                  "not read WIRESCRIBE_UDP_THREADS: it receives on one thread, so it was measured "
                  "once per point, against the floors with one thread.", ""]
        L += ["### Goals", ""]
        tb = ("engine", max(engine_threads))
        threads_text = f"{tb[1]} thread{'s' if tb[1] > 1 else ''}"
        L += ["The lossless rate of a target is the highest rate measured at the senders among "
              "its points where no run lost anything; where the senders could not reach a "
              "point's rate, that rate is what they reached, so read these with the table.", ""]
        L.append(ratio_check(f"lossless rate ≥ 2 × rsyslog tuned's (engine, {threads_text})",
                             st, tb, "rsyslog-tuned", 2.0))
        L.append(ratio_check(f"lossless rate ≥ 3 × syslog-ng tuned's (engine, {threads_text})",
                             st, tb, "syslog-ng-tuned", 3.0))
        L.append(cpu_checks(st, threads_list))
        L += floor_checks(st, engine_threads)
        L += ["", f'<img src="{stem}-loss.svg" width="49%"> '
              f'<img src="{stem}-cpu.svg" width="49%">', ""]
        L += point_rows(st, SUSTAINED_TARGETS + ["rsyslog-default", "syslog-ng-default"]) + [""]
        problem = plots(st, os.path.join(doc_dir, f"{stem}-loss.svg"),
                        os.path.join(doc_dir, f"{stem}-cpu.svg"))
        if problem:
            L += [f"(No plot: {problem}.)", ""]
    if tcp:
        L += ["## TCP as delivery", "",
              "One sender process, octet counting, at full speed over 1, 100 and 1,000 "
              "connections (batches handed out in turn); our engine against rsyslog's imtcp "
              "(bench/rsyslog/tuned-tcp.conf) and syslog-ng's network() with flow control "
              "(bench/syslog-ng/tuned-tcp.conf). TCP must lose nothing. Every connection comes "
              "from 127.0.0.1: above 256 connections our engine runs with "
              "WIRESCRIBE_TCP_MAX_PER_SENDER raised to the connection count (its default "
              "serves 256 connections per sender address and closes the rest), as the peers' "
              "connection limits are raised in their tuned configurations.", "",
              "| target | connections | messages | lost | written per second | CPU per message "
              "| peak RSS |", "|---|---|---|---|---|---|---|"]
        for p in tcp:
            if not p["lost"]:
                L.append(f"| {NAMES[p['target']]} | {p['connections']:,} | {p['n']:,} | FAILED: "
                         f"{p.get('error', '')} | | | |")
                continue
            L.append(f"| {NAMES[p['target']]} | {p['connections']:,} | {p['n']:,} | "
                     f"{fmt_spread(p['lost'], 0)} | {fmt_spread(p['throughput'], 0, 1000)}k/s | "
                     f"{fmt_spread(p['cpu_us_per_msg'], 2)} µs | "
                     f"{fmt_spread(p['rss_kib'], 0, 1024)} MiB |")
        L.append("")
        L += tcp_ratios(tcp) + [""]
    if low:
        rates = low["rates"]
        L += ["## Low rates and idle", "",
              f"Each target started once per run ({low.get('reps', env.reps)} runs): {low['seconds']} s at each "
              f"rate ({', '.join(f'{r:,}/s' for r in rates)}), CPU time of the process "
              "(utime + stime of /proc/PID/stat, which keeps the time of threads that ended; "
              "clock ticks of 10 ms) per message; then, after 1 s of rest, the context switches "
              f"(voluntary and involuntary) of all its threads over {low['idle_seconds']} s "
              "with nothing arriving, per second: each is a thread woken or preempted (a thread that "
              "ended within the interval is not counted).", "",
              "| target | " + " | ".join(f"CPU per message at {r // 1000}k/s" for r in rates)
              + " | idle wake-ups per second | threads |",
              "|---|" + "---|" * (len(rates) + 2)]
        for target, s in low["targets"].items():
            if not s["runs"]:
                L.append(f"| {NAMES[target]} | FAILED: {s.get('error')} |" + " |" * (len(rates) + 1))
                continue
            L.append(f"| {NAMES[target]} | " + " | ".join(
                f"{fmt_spread(s[f'cpu_{r}'], 2)} µs" for r in rates)
                + f" | {fmt_spread(s['wakeups'], 1)} | {s['threads']} |")
        L += ["", "Goal: at most the peers' figure at every such rate.", ""]
        e = low["targets"].get("engine", {})
        for key, label in [(f"cpu_{r}", f"CPU per message at {r // 1000}k/s") for r in rates] + \
                [("wakeups", "idle wake-ups per second")]:
            peers = {t: s[key]["median"] for t, s in low["targets"].items()
                     if t != "engine" and s.get(key)}
            if not e.get(key) or not peers:
                L.append(R.check(label + " ≤ every peer's", False, "not measured"))
                continue
            ours = e[key]["median"]
            worst = min(peers.values())
            L.append(R.check(label + " ≤ every peer's", ours <= worst,
                             f"ours {ours:.2f}; lowest peer {worst:.2f} ("
                             + ", ".join(f"{NAMES[t]} {v:.2f}" for t, v in peers.items()) + ")"))
        L.append("")
    if wine:
        L += ["## Windows build under wine (figures of wine, not of Windows)", ""]
        L += wine_rows(wine) + [""]
    return L


def tcp_ratios(tcp):
    """Per connection count: nothing lost by ours, and ours ÷ each peer in
    throughput (higher is better) and CPU per message (lower is better)."""
    lines = []
    by = {(p["target"], p["connections"]): p for p in tcp if p["lost"]}
    for connections in sorted({p["connections"] for p in tcp}):
        ours = by.get(("engine", connections))
        if not ours:
            lines.append(R.check(f"{connections:,} connections: measured", False, "our engine "
                                 "failed"))
            continue
        parts = []
        for peer in ("rsyslog-tuned", "syslog-ng-tuned"):
            o = by.get((peer, connections))
            if not o:
                continue
            parts.append(f"{NAMES[peer]}: throughput "
                         f"{ours['throughput']['median'] / o['throughput']['median']:.2f} ×, CPU "
                         f"per message {ours['cpu_us_per_msg']['median'] / o['cpu_us_per_msg']['median']:.2f} ×"
                         + (f" (it lost {o['lost']['high']:,})" if o["lost"]["high"] else ""))
        lines.append(R.check(f"{connections:,} connection{'s' if connections > 1 else ''}: "
                             f"0 lost of {ours['n']:,} in every run", ours["lost"]["high"] == 0,
                             "ours ÷ " + "; ".join(parts) if parts else "no peer measured"))
    return lines


def wine_rows(wine):
    if wine.get("skipped"):
        return [f"Not measured: {wine['skipped']}"]
    rows = ["| point | written of N | lost | CPU per message of the process wine started (—: "
            "none seen there) |",
            "|---|---|---|---|"]
    for p in wine.get("points", []):
        rows.append(f"| {p['desc']} | {p.get('written', 'FAILED')} of {p['n']:,} | "
                    f"{p.get('lost', p.get('error', ''))} | {p.get('cpu_text', '')} |")
    return rows


# ---------------------------------------------------------------------------
# The Windows build's receive path under wine

WINE_POINTS = [("udp", 10000, 1), ("udp", 50000, 1), ("tcp", 0, 1)]


def wine_smoke(env, n, points=WINE_POINTS):
    """The windows-x86 host program (build/windows-x86/bin/wirescribe-host.exe)
    live under wine on the Windows engine, listening on ephemeral ports; each
    point sends n numbered messages from Linux and counts them in its files.
    Figures of wine, to catch regressions of that path, not of Windows."""
    build = os.path.join(R.ROOT, "build", "windows-x86")
    host = os.path.join(build, "bin", "wirescribe-host.exe")
    if not os.path.exists(host):
        return {"skipped": "build/windows-x86 has no wirescribe-host.exe (cmake --preset "
                           "windows-x86 && cmake --build --preset windows-x86)"}
    if not shutil.which("wine"):
        return {"skipped": "wine is not installed"}
    wenv = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.path.join(build, "..", "wine-prefix"),
                WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
    result = {"points": []}
    for transport, rate, connections in points:
        run_dir = tempfile.mkdtemp(prefix="wine-", dir=env.work)
        desc = (f"{transport.upper()} {'full speed' if not rate else f'{rate // 1000}k/s'}"
                + (f", {connections} connection" if transport == "tcp" else ""))
        point = {"desc": desc, "n": n}
        proc = None
        try:
            with open(os.path.join(run_dir, "host.conf"), "w") as f:
                f.write("ml_logging = 1\nhostname =\ndirectory = logs\n")
            err_path = os.path.join(run_dir, "err.txt")
            out_path = os.path.join(run_dir, "out.txt")
            proc = subprocess.Popen(["wine", host, "--settings", "host.conf", "--listen",
                                     f"{transport}://127.0.0.1:0"], cwd=run_dir, env=wenv,
                                    stdout=open(out_path, "wb"),
                                    stderr=open(err_path, "wb"))
            port = None
            deadline = time.time() + 60  # a first start makes the prefix
            while port is None and time.time() < deadline and proc.poll() is None:
                text = ""
                for path in (out_path, err_path):
                    with open(path, errors="replace") as f:
                        text += f.read()
                m = re.search(rf"listening on {transport}://127\.0\.0\.1:(\d+)", text)
                port = int(m.group(1)) if m else None
                time.sleep(0.1)
            if port is None:
                raise R.Failed(f"the host program under wine reported no port: "
                               f"{open(err_path, errors='replace').read()[-300:]}")
            cpu0 = R.cpu_seconds(proc.pid)
            R.finish_senders(R.start_senders(port, n, rate, 1, transport, connections))
            R.wait_quiet(os.path.join(run_dir, "logs"), quiet=1.5, limit=60)
            cpu = R.cpu_seconds(proc.pid) - cpu0
            proc.send_signal(R.signal.SIGINT)
            proc.wait(60)
            c = R.count_sequences(R.output_files(os.path.join(run_dir, "logs")), n)
            point.update(written=f"{c.written:,}", lost=f"{c.lost:,}",
                         cpu_text=f"{1e6 * cpu / max(1, c.written):.1f} µs" if cpu > 0 else "—")
            R.log(f"wine {desc}: written {c.written} of {n}, lost {c.lost}, exit "
                  f"{proc.returncode}")
            if proc.returncode != 0:
                point["error"] = f"host program exited with {proc.returncode}"
        except (R.Failed, OSError, subprocess.TimeoutExpired) as e:
            point["error"] = str(e)
            R.log(f"wine {desc}: FAILED: {e}")
        finally:
            if proc and proc.poll() is None:
                R.end_process(proc)
            if not env.keep:
                shutil.rmtree(run_dir, ignore_errors=True)
        result["points"].append(point)
    return result
