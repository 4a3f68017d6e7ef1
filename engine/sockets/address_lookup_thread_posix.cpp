// The lookup in thread-sanitizer builds only, which cannot follow the C
// library's own lookup threads (getaddrinfo_a's workers are made inside the
// C library, unseen by the sanitizer, and crash in its hooks): the blocking
// getaddrinfo on a detached thread of ours per lookup. Such a thread may
// still be running when the library is unloaded, so this file is never part
// of a build that ships (see CMakeLists.txt); address_lookup_posix.cpp is.
// The request is shared by the lookup and its thread and freed by whichever
// lets go of it last.
#include <netdb.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "sockets/address_lookup.h"
#include "thread/thread_name.h"

namespace wsengine::net {

struct AddressLookup::Request {
  std::string host;
  std::string service;
  addrinfo hints{};
  addrinfo* result = nullptr;  // written before `ended` is set
  int code = 0;                // written before `ended` is set
  std::atomic<bool> ended{false};
  std::atomic<int> holders{2};  // the lookup and the thread
};

namespace {

using Request = AddressLookup::Request;

std::atomic<int> unfinished{0};  // threads of dropped lookups still running

void release(Request* request) {
  if (request->result != nullptr) freeaddrinfo(request->result);
  delete request;
}

}  // namespace

AddressLookup::AddressLookup(const std::string& host, const std::string& service,
                             const AddressQuery& query) {
  if (unfinished.load() >= kMostUnfinished) {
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
  try {
    std::thread([request] {
      nameThisThread("ws-lookup");
      addrinfo* found = nullptr;
      const int code =
          getaddrinfo(request->host.c_str(), request->service.c_str(), &request->hints, &found);
      request->result = code == 0 ? found : nullptr;
      request->code = code;
      request->ended.store(true);
      if (request->holders.fetch_sub(1) == 1) {
        unfinished.fetch_sub(1);  // the lookup was dropped first
        release(request);
      }
    }).detach();
  } catch (const std::system_error& error) {
    why_ = std::string("no thread for the lookup: ") + error.what();
    done_ = true;
    delete request;
    return;
  }
  request_ = request;
}

AddressLookup::~AddressLookup() {
  if (request_ == nullptr) return;
  const bool ended = done();
  if (request_->holders.fetch_sub(1) != 1) {
    if (!ended) unfinished.fetch_add(1);
    return;
  }
  release(request_);
}

bool AddressLookup::done() {
  if (done_) return true;
  if (!request_->ended.load()) return false;
  done_ = true;
  if (request_->code != 0) why_ = resolveErrorText(request_->code);
  return true;
}

bool AddressLookup::resolved() const { return why_.empty() && first() != nullptr; }

const addrinfo* AddressLookup::first() const {
  return request_ != nullptr && why_.empty() ? request_->result : nullptr;
}

}  // namespace wsengine::net
