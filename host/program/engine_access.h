// The engine library the module imports, as the host program reaches it. The
// program loads it itself before any module, from the candidates below, and
// holds it for the whole run, so the module's import resolves to this one
// library (a library of that name already loaded is taken, on Linux and on
// Windows alike) and its state outlives an unload of the module.
//
// Two libraries answer to the name: the harness's (journals the four calls,
// takes injected codes, drives the real engine on request; it exports
// WsHostEngine_Controls) and the shipped engine of the module package. With
// the shipped one the controls below fall back to what that engine reads: the
// listen addresses and the forward transport become WIRESCRIBE_LISTEN and
// WIRESCRIBE_FORWARD_TRANSPORT in the program's environment, its reports go
// to standard error (or WIRESCRIBE_REPORT_FILE), and injections are refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_control.h"

namespace wshost::program::engine {

// The file name the module imports: libwirescribe_core.so or
// libwirescribe_core.dll.
const char* importName();

// Loads the engine library. Candidates, first existing file wins: for a
// scenario, harness/IMPORT beside the program (where the harness package puts
// its library); then IMPORT beside `modulePath`; then IMPORT beside the
// program; else IMPORT by the system's search. Throws BadInput when the one
// found cannot be loaded, or when a scenario would run on the shipped engine
// (its calls could not be journaled as the scenario's journal needs).
// REQUIRES: called once, before any module is loaded.
void open(const std::string& modulePath, bool scenario);

// The loaded library's path as it was loaded ("" before open).
const std::string& path();

// True when the loaded library is the harness's.
bool harness();

// Harness only: throw BadInput on the shipped engine.
void injectStartResult(int code);
void injectExitCode(int code);

// Harness: as engine_control.h. Shipped engine: it always runs for real.
void useRealEngine(bool on);
// Harness: as engine_control.h. Shipped engine: sets WIRESCRIBE_LISTEN /
// WIRESCRIBE_FORWARD_TRANSPORT, read at its next start.
void setListenAddresses(const std::string& addresses);
void setForwardTransport(const std::string& transport);
// Harness: as engine_control.h. Shipped engine: no effect.
void setReportSink(std::function<void(int, const std::string&)> sink);
// Harness: the bound addresses of the run. Shipped engine: empty (the engine
// names them itself in its "listening on" reports).
std::vector<std::string> boundAddresses();
// Harness: the counters of the runs that ended plus the one still running,
// as engine_control.h counts them. Shipped engine: nothing (it shows its
// counts in its stop record and its directory's status file).
std::optional<wshost::engine::Counters> sessionCounters();

}  // namespace wshost::program::engine
