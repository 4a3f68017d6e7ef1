#!/usr/bin/env python3
"""The trace check of .ci/loopback-only: which strace lines pass, which fail,
and which test each finding names."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import off_loopback  # noqa: E402

START = '100 execve("/build/bin/engine_tests", ["/build/bin/engine_tests", ' \
        '"--gtest_filter=Suite.Case", "--gtest_also_run_disabled_tests"], 0x7ffd /* 9 vars */) = 0'

# name, trace line made by process 100 (the test above), whether it leaves loopback
CASES = [
    ("LoopbackV4Connect",
     '100 connect(5, {sa_family=AF_INET, sin_port=htons(514), '
     'sin_addr=inet_addr("127.0.0.1")}, 16) = 0', None),
    ("OtherLoopbackV4Address",
     '100 connect(5, {sa_family=AF_INET, sin_port=htons(514), '
     'sin_addr=inet_addr("127.0.0.2")}, 16) = 0', None),
    ("LoopbackV6Connect",
     '100 connect(6, {sa_family=AF_INET6, sin6_port=htons(45219), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "::1", &sin6_addr), sin6_scope_id=0}, 28) = 0', None),
    ("V4MappedLoopback",
     '100 connect(6, {sa_family=AF_INET6, sin6_port=htons(80), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "::ffff:127.0.0.1", &sin6_addr), sin6_scope_id=0}, 28) = 0', None),
    ("UnixSocket",
     '100 connect(3, {sa_family=AF_UNIX, sun_path="/var/run/nscd/socket"}, 110) '
     '= -1 ENOENT (No such file or directory)', None),
    ("Netlink",
     '100 sendto(3, [{nlmsg_len=20, nlmsg_type=RTM_GETADDR}], 20, 0, '
     '{sa_family=AF_NETLINK, nl_pid=0, nl_groups=00000000}, 12) = 20', None),
    ("SendOnAConnectedSocket",
     '100 sendto(7, "<13>1 - - - - - - hello", 23, MSG_NOSIGNAL, NULL, 0) = 23', None),
    ("DnsServerV4",
     '100 connect(4, {sa_family=AF_INET, sin_port=htons(53), '
     'sin_addr=inet_addr("10.0.0.1")}, 16) = 0', "10.0.0.1:53 connect by Suite.Case"),
    ("UnfinishedConnectStillCounts",
     '100 connect(4, {sa_family=AF_INET, sin_port=htons(53), '
     'sin_addr=inet_addr("10.255.255.53")}, 16 <unfinished ...>',
     "10.255.255.53:53 connect by Suite.Case"),
    ("DatagramToAnotherMachine",
     '100 sendto(5, "x", 1, 0, {sa_family=AF_INET, sin_port=htons(514), '
     'sin_addr=inet_addr("192.0.2.7")}, 16) = 1', "192.0.2.7:514 sendto by Suite.Case"),
    ("WildcardV4IsNotLoopback",
     '100 connect(5, {sa_family=AF_INET, sin_port=htons(514), '
     'sin_addr=inet_addr("0.0.0.0")}, 16) = 0', "0.0.0.0:514 connect by Suite.Case"),
    ("GlobalV6",
     '100 connect(6, {sa_family=AF_INET6, sin6_port=htons(53), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "2001:db8::1", &sin6_addr), sin6_scope_id=0}, 28) = 0',
     "[2001:db8::1]:53 connect by Suite.Case"),
    ("V4MappedElsewhere",
     '100 connect(6, {sa_family=AF_INET6, sin6_port=htons(53), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "::ffff:10.0.0.1", &sin6_addr), sin6_scope_id=0}, 28) = 0',
     "[::ffff:10.0.0.1]:53 connect by Suite.Case"),
    ("SendmsgToAnotherMachine",
     '100 sendmsg(5, {msg_name={sa_family=AF_INET, sin_port=htons(514), '
     'sin_addr=inet_addr("10.1.2.3")}, msg_namelen=16, msg_iov=[{iov_base="x", iov_len=1}], '
     'msg_iovlen=1, msg_controllen=0, msg_flags=0}, 0) = 1', "10.1.2.3:514 sendmsg by Suite.Case"),
    ("ResumedSendmmsgToAnotherMachine",
     '100 <... sendmmsg resumed>[{msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(514), '
     'sin_addr=inet_addr("10.9.9.9")}, msg_namelen=16, msg_iov=[{iov_base="x", iov_len=1}], '
     'msg_iovlen=1, msg_controllen=0, msg_flags=0}, msg_len=1}], 1, 0) = 1',
     "10.9.9.9:514 sendmmsg by Suite.Case"),
]


class OffLoopbackTest(unittest.TestCase):
    def test_each_trace_line(self):
        for name, line, expected in CASES:
            with self.subTest(name):
                found, started = off_loopback.findings([START, line])
                self.assertEqual(started, 1)
                self.assertEqual(found, [] if expected is None else [expected])

    def test_a_child_or_thread_is_named_by_the_test_that_started_it(self):
        lines = [
            START,
            '100 clone(child_stack=NULL, flags=SIGCHLD, child_tidptr=0x7f) = 101',
            '101 execve("/build/bin/wirescribe-host", ["/build/bin/wirescribe-host", '
            '"--quiet"], 0x7ffd /* 9 vars */) = 0',
            '101 clone3({flags=CLONE_VM|CLONE_THREAD, ...} <unfinished ...>',
            '101 <... clone3 resumed> => {parent_tid=[102]}, 88) = 102',
            '102 connect(4, {sa_family=AF_INET, sin_port=htons(53), '
            'sin_addr=inet_addr("10.0.0.1")}, 16) = 0',
        ]
        found, _ = off_loopback.findings(lines)
        self.assertEqual(found, ["10.0.0.1:53 connect by Suite.Case"])

    def test_a_network_namespace_of_its_own_and_its_children_stay_inside(self):
        lines = [
            START,
            '100 clone(child_stack=NULL, flags=SIGCHLD, child_tidptr=0x7f) = 101',
            '101 unshare(CLONE_NEWUSER|CLONE_NEWNET) = 0',
            '101 clone(child_stack=NULL, flags=SIGCHLD, child_tidptr=0x7f) = 102',
            '101 connect(4, {sa_family=AF_INET, sin_port=htons(6514), '
            'sin_addr=inet_addr("192.0.2.2")}, 16) = 0',
            '102 sendto(5, "x", 1, 0, {sa_family=AF_INET, sin_port=htons(514), '
            'sin_addr=inet_addr("192.0.2.1")}, 16) = 1',
            '100 unshare(CLONE_NEWNET) = -1 EPERM (Operation not permitted)',
            '100 clone(child_stack=NULL, flags=SIGCHLD, child_tidptr=0x7f) = 103',
            '103 unshare(CLONE_NEWUSER|CLONE_NEWNET <unfinished ...>',
            '103 <... unshare resumed>)            = 0',
            '103 connect(4, {sa_family=AF_INET, sin_port=htons(6514), '
            'sin_addr=inet_addr("192.0.2.2")}, 16) = 0',
            '100 unshare(CLONE_NEWNS <unfinished ...>',
            '100 <... unshare resumed>)            = 0',
            '100 connect(4, {sa_family=AF_INET, sin_port=htons(53), '
            'sin_addr=inet_addr("10.0.0.1")}, 16) = 0',
        ]
        found, _ = off_loopback.findings(lines)
        self.assertEqual(found, ["10.0.0.1:53 connect by Suite.Case"])

    def test_a_process_of_no_test_is_named_by_its_command(self):
        lines = [
            '200 execve("/usr/bin/cmake", ["/usr/bin/cmake", "-P", "x.cmake"], 0x7 /* 9 vars */) = 0',
            '200 connect(4, {sa_family=AF_INET, sin_port=htons(53), '
            'sin_addr=inet_addr("10.0.0.1")}, 16) = 0',
        ]
        found, _ = off_loopback.findings(lines)
        self.assertEqual(found, ['10.0.0.1:53 connect by "/usr/bin/cmake", "-P", "x.cmake"'])

    def test_a_trace_without_any_process_checks_nothing(self):
        _, started = off_loopback.findings(["not a trace line", ""])
        self.assertEqual(started, 0)
        self.assertEqual(off_loopback.main(["off_loopback.py", os.devnull]), 2)


if __name__ == "__main__":
    unittest.main()
