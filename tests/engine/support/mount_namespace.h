// Runs a test's body in a child process with a mount namespace of its own, so
// that it may mount (a small tmpfs, to fill a disk) without touching the
// machine's mounts. Linux only.
#pragma once

#include <functional>
#include <string>

namespace wstest {

struct ChildResult {
  // 0: the body returned ""; 1: it returned a problem; 2: skipped (no
  // namespace, or the body returned "skip: WHY"); other: the child failed.
  int code;
  std::string output;  // what the body returned
};

// Forks; the child makes its mount namespace (mounts private) and runs
// `body`. REQUIRES: called while the process runs no other thread.
ChildResult inOwnMountNamespace(const std::function<std::string()>& body);

}  // namespace wstest
