// Runs a program (logger) to its end, for the tests that use it as a client.
// POSIX only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace wstest {

// The full path of `program` on PATH; empty when there is none.
std::string findProgram(const std::string& program);

// Runs `argv` with `input` on its standard input; its exit status, or -1 when
// it had not ended within `limit` (it is then killed by its pid).
int runToEnd(const std::vector<std::string>& argv, const std::string& input = "",
             std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace wstest
