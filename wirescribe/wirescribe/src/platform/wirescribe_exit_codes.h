// The logging engine's exit codes: what WirescribeCore_Start returns and what
// WirescribeCore_GetExitCode gives after a run. 0 is no error; 3 and every
// value not listed here are no code of the engine's.
#pragma once

enum WirescribeExitCode {
  EXIT_CODE_OK = 0,
  // socket(), bind() or listen() failed for a reason other than "in use".
  EXIT_CODE_SOCKET_CREATION_FAILED = 1,
  // A UDP receive thread could not be created.
  EXIT_CODE_CREATE_RECEIVE_THREAD_FAILED = 2,
  // The TCP accept thread could not be created, or a TCP thread failed while running.
  EXIT_CODE_SERVER_MODE_RECEIVE_THREAD_FAILED = 4,
  // No listen address, or a malformed udp:// (or scheme-less) listen address.
  EXIT_CODE_NO_RECEIVE_THREAD_CONFIG = 5,
  // The socket layer (WSAStartup) could not be started.
  EXIT_CODE_WSASTARTUP_FAILED = 6,
  // Start while the engine runs; the run goes on unchanged.
  EXIT_CODE_WIRESCRIBE_ALREADY_STARTED = 7,
  // A malformed tcp:// listen address.
  EXIT_CODE_NO_ACCEPT_THREAD_CONFIG = 8,
  // Waiting for one of the engine's threads to end failed.
  EXIT_CODE_WAIT_FUNCTION_FAILED = 9,
  // A TCP connection thread could not be created.
  EXIT_CODE_FAILED_TO_CREATE_RECEIVE_THREAD = 10,
  // A listen address is in use, or another engine holds the log directory.
  EXIT_CODE_ANOTHER_INSTANCE_ALREADY_RUNNING = 11,
};
