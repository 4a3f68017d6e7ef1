#!/usr/bin/env python3
"""Reads the output of `strace -f -e trace=connect,sendto,sendmsg,sendmmsg,
execve,clone,clone3,fork,vfork,unshare` and lists every address of an AF_INET or
AF_INET6 connect or send that is not loopback: IPv4 outside 127.0.0.0/8, IPv6
other than ::1 and the v4-mapped ::ffff:127.0.0.0/104. AF_UNIX, AF_NETLINK and
the other families are no network traffic and pass. So does whatever a
process sends once it has a network namespace of its own (a successful
unshare with CLONE_NEWNET), and whatever its children made after that send:
that network is the test's own, and no packet of it reaches the machine's.

Each finding names the test that made it: the --gtest_filter of the nearest
process, the caller itself or one of its ancestors, that executed a test
binary; else the command line that process executed last.

Exit status: 0 when nothing left loopback, 1 when something did (each finding
on standard output), 2 when the trace shows no process started (an empty or
foreign file proves nothing).
"""

import ipaddress
import re
import sys

LINE = re.compile(r"^(?P<pid>\d+)\s+(?P<rest>.*)$")
CALL = re.compile(r"^(?:<\.\.\. )?(?P<name>[a-z0-9_]+)(?:\(| resumed>)")
RESULT = re.compile(r"\)\s+=\s+(?P<value>-?\d+)")
INET = re.compile(r'sa_family=AF_INET, sin_port=htons\((?P<port>\d+)\), '
                  r'sin_addr=inet_addr\("(?P<addr>[0-9.]+)"\)')
INET6 = re.compile(r'sa_family=AF_INET6, sin6_port=htons\((?P<port>\d+)\),.*?'
                   r'inet_pton\(AF_INET6, "(?P<addr>[0-9a-fA-F:.]+)"')
EXECVE = re.compile(r'^execve\("(?P<path>[^"]*)", \[(?P<argv>.*?)\]')
FILTER = re.compile(r'"--gtest_filter=(?P<name>[^"]*)"')
SENDING = ("connect", "sendto", "sendmsg", "sendmmsg")
FORKING = ("clone", "clone3", "fork", "vfork")
UNSHARE = re.compile(r"^unshare\((?P<flags>[^)<]*)")
DONE = re.compile(r"\)\s+=\s+0\s*$")


def is_loopback(address):
    ip = ipaddress.ip_address(address)
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip.is_loopback


def addresses(text):
    """The (address, port) pairs of the socket addresses in one call's text."""
    found = []
    for match in INET.finditer(text):
        found.append((match.group("addr"), int(match.group("port"))))
    for match in INET6.finditer(text):
        found.append((match.group("addr"), int(match.group("port"))))
    return found


def findings(lines):
    """The off-loopback calls of a trace, each as "ADDRESS:PORT CALL by WHO",
    and the number of processes the trace shows executing a program."""
    parent = {}
    command = {}
    test = {}
    isolated = set()
    unsharing = {}
    started = 0
    raw = []
    for line in lines:
        match = LINE.match(line.rstrip("\n"))
        if not match:
            continue
        pid = int(match.group("pid"))
        rest = match.group("rest")
        call = CALL.match(rest)
        if not call:
            continue
        name = call.group("name")
        if name in FORKING:
            result = RESULT.search(rest)
            if result and int(result.group("value")) > 0:
                child = int(result.group("value"))
                parent[child] = pid
                if pid in isolated:
                    isolated.add(child)
                else:
                    # A pid used again by a process of the machine's network.
                    isolated.discard(child)
        elif name == "unshare":
            # Its flags come with the call; its result may come on a line of
            # its own ("<... unshare resumed>) = 0").
            unshared = UNSHARE.match(rest)
            if unshared:
                unsharing[pid] = "CLONE_NEWNET" in unshared.group("flags")
            if DONE.search(rest) and unsharing.pop(pid, False):
                isolated.add(pid)
        elif name == "execve":
            execve = EXECVE.match(rest)
            if execve and not rest.rstrip().endswith(("= -1 ENOENT (No such file or directory)",
                                                      "= -1 EACCES (Permission denied)")):
                started += 1
                command[pid] = execve.group("argv")
                wanted = FILTER.search(execve.group("argv"))
                if wanted:
                    test[pid] = wanted.group("name")
        elif name in SENDING and pid not in isolated:
            for address, port in addresses(rest):
                if not is_loopback(address):
                    raw.append((pid, name, address, port))
    result = []
    for pid, name, address, port in raw:
        who = None
        seen = set()
        at = pid
        while at is not None and at not in seen:
            seen.add(at)
            if at in test:
                who = test[at]
                break
            at = parent.get(at)
        if who is None:
            at = pid
            seen = set()
            while at is not None and at not in seen and at not in command:
                seen.add(at)
                at = parent.get(at)
            who = command.get(at, "process %d" % pid)
        shown = "[%s]" % address if ":" in address else address
        result.append("%s:%d %s by %s" % (shown, port, name, who))
    return result, started


def main(argv):
    if len(argv) < 2:
        print("usage: off_loopback.py TRACE...", file=sys.stderr)
        return 2
    lines = []
    for path in argv[1:]:
        with open(path, encoding="utf-8", errors="replace") as trace:
            lines.extend(trace)
    found, started = findings(lines)
    if started == 0:
        print("the trace shows no process started: nothing was checked", file=sys.stderr)
        return 2
    for finding in sorted(set(found)):
        count = found.count(finding)
        print(finding if count == 1 else "%s (%d times)" % (finding, count))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
