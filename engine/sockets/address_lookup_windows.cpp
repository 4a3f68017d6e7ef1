// The lookup on Windows: the blocking getaddrinfo on a thread of its own per
// lookup. The thread holds this library loaded from before it is made until
// FreeLibraryAndExitThread, which returns to no code of the library, so an
// unload while a lookup is under way is put off until the lookup has ended
// (at most the system resolver's own timeouts). The request is shared by the
// lookup and its thread, and freed by whichever lets go of it last; a
// dropped lookup's thread frees it itself. The thread keeps the socket layer
// started while it runs.
#include <windows.h>

#include <new>

#include "sockets/address_lookup.h"
#include "thread/thread_name.h"

namespace wsengine::net {

struct AddressLookup::Request {
  std::string host;
  std::string service;
  addrinfo hints{};
  HMODULE module = nullptr;  // the library the thread holds loaded
  addrinfo* result = nullptr;
  int code = 0;
  volatile LONG ended = 0;    // set by the thread once result and code are written
  volatile LONG holders = 2;  // the lookup and the thread
};

namespace {

using Request = AddressLookup::Request;

volatile LONG unfinished = 0;  // threads of dropped lookups still running

void letGo(Request* request, bool dropped) {
  if (InterlockedDecrement(&request->holders) != 0) {
    if (dropped) InterlockedIncrement(&unfinished);
    return;
  }
  if (request->result != nullptr) freeaddrinfo(request->result);
  delete request;
}

DWORD WINAPI lookupMain(void* context) {
  auto* request = static_cast<Request*>(context);
  HMODULE module = request->module;
  nameThisThread("ws-lookup");
  WSADATA data{};
  const bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  addrinfo* found = nullptr;
  const int code = started ? getaddrinfo(request->host.c_str(), request->service.c_str(),
                                         &request->hints, &found)
                           : WSANOTINITIALISED;
  request->result = code == 0 ? found : nullptr;
  request->code = code;
  if (started) WSACleanup();
  InterlockedExchange(&request->ended, 1);
  if (InterlockedDecrement(&request->holders) == 0) {
    // The lookup was dropped first: this thread frees the request.
    InterlockedDecrement(&unfinished);
    if (request->result != nullptr) freeaddrinfo(request->result);
    delete request;
  }
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

AddressLookup::AddressLookup(const std::string& host, const std::string& service,
                             const AddressQuery& query) {
  if (InterlockedCompareExchange(&unfinished, 0, 0) >= kMostUnfinished) {
    why_ = "too many earlier lookups are still waiting for the name server";
    done_ = true;
    return;
  }
  auto* request = new Request;
  request->host = host;
  request->service = service;
  request->hints.ai_family = query.family;
  request->hints.ai_socktype = query.socketType;
  request->hints.ai_flags =
      AI_NUMERICSERV | (query.passive ? AI_PASSIVE : 0) | (query.numericHost ? AI_NUMERICHOST : 0);
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&lookupMain), &request->module) == 0) {
    why_ = "the lookup's thread cannot hold its library: " +
           errorText(static_cast<int>(GetLastError()));
    done_ = true;
    delete request;
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, &lookupMain, request, 0, nullptr);
  if (thread == nullptr) {
    why_ = "no thread for the lookup: " + errorText(static_cast<int>(GetLastError()));
    done_ = true;
    FreeLibrary(request->module);
    delete request;
    return;
  }
  CloseHandle(thread);
  request_ = request;
}

AddressLookup::~AddressLookup() {
  if (request_ != nullptr) letGo(request_, !done());
}

bool AddressLookup::done() {
  if (done_) return true;
  if (InterlockedCompareExchange(&request_->ended, 0, 0) == 0) return false;
  done_ = true;
  if (request_->code != 0) why_ = resolveErrorText(request_->code);
  return true;
}

bool AddressLookup::resolved() const { return why_.empty() && first() != nullptr; }

const addrinfo* AddressLookup::first() const {
  return request_ != nullptr && why_.empty() ? request_->result : nullptr;
}

}  // namespace wsengine::net
