// The lookup on Linux: glibc's getaddrinfo_a, polled with gai_error and no
// notification, so only the C library's own worker thread ever waits for the
// name server. Its request (names, hints, the result pointer) must stay in
// place until the worker is done with it: a lookup dropped while under way
// is handed to the keeper below, which frees it once gai_error says it has
// ended. The keeper has no thread: it looks at its requests whenever a
// lookup starts or is dropped. What it still holds when the library is
// unloaded or the process exits is left allocated (never more than
// kMostUnfinished plus the lookups live at that moment), since the worker may
// still write into it.
#include <netdb.h>

#include <cerrno>
#include <new>
#include <vector>

#include "sockets/address_lookup.h"
#include "sync/mutex.h"

namespace wsengine::net {

struct AddressLookup::Request {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb block{};
};

namespace {

using Request = AddressLookup::Request;

// True once the C library is done with `request`.
bool ended(Request& request) { return gai_error(&request.block) != EAI_INPROGRESS; }

void release(Request* request) {
  if (request->block.ar_result != nullptr) freeaddrinfo(request->block.ar_result);
  delete request;
}

class Keeper {
 public:
  // Never destroyed: the requests it holds may outlive the library's statics.
  static Keeper& instance() {
    static Keeper* keeper = new Keeper;
    return *keeper;
  }

  // Frees the kept requests that have ended; returns how many are still held.
  std::size_t sweep() WS_EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return sweepLocked();
  }

  // Takes `request`, still under way, and frees it once it has ended. Without
  // memory to hold it, it is left allocated for good.
  void keep(Request* request) noexcept WS_EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    sweepLocked();
    try {
      requests_.push_back(request);
    } catch (const std::bad_alloc&) {
      // Left to the process: freeing it could pull memory from under the worker.
    }
  }

 private:
  std::size_t sweepLocked() WS_REQUIRES(mutex_) {
    std::size_t kept = 0;
    for (Request* request : requests_) {
      if (ended(*request)) {
        release(request);
      } else {
        requests_[kept++] = request;
      }
    }
    requests_.resize(kept);
    return kept;
  }

  Mutex mutex_;
  std::vector<Request*> requests_ WS_GUARDED_BY(mutex_);
};

}  // namespace

AddressLookup::AddressLookup(const std::string& host, const std::string& service,
                             const AddressQuery& query) {
  if (Keeper::instance().sweep() >= static_cast<std::size_t>(kMostUnfinished)) {
    why_ = "too many earlier lookups are still waiting for the name server";
    done_ = true;
    return;
  }
  auto* request = new Request{host, service, {}, {}};
  request->hints.ai_family = query.family;
  request->hints.ai_socktype = query.socketType;
  request->hints.ai_flags =
      AI_NUMERICSERV | (query.passive ? AI_PASSIVE : 0) | (query.numericHost ? AI_NUMERICHOST : 0);
  request->block.ar_name = request->host.c_str();
  request->block.ar_service = request->service.c_str();
  request->block.ar_request = &request->hints;
  gaicb* list[] = {&request->block};
  const int code = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (code != 0) {
    why_ = resolveErrorText(code);
    done_ = true;
    delete request;
    return;
  }
  request_ = request;
}

AddressLookup::~AddressLookup() {
  if (request_ == nullptr) return;
  if (!ended(*request_)) {
    (void)gai_cancel(&request_->block);
    if (!ended(*request_)) {
      Keeper::instance().keep(request_);
      return;
    }
  }
  release(request_);
}

bool AddressLookup::done() {
  if (done_) return true;
  const int code = gai_error(&request_->block);
  if (code == EAI_INPROGRESS) return false;
  done_ = true;
  if (code != 0) why_ = resolveErrorText(code);
  return true;
}

bool AddressLookup::resolved() const { return why_.empty() && first() != nullptr; }

const addrinfo* AddressLookup::first() const {
  return request_ != nullptr && why_.empty() ? request_->block.ar_result : nullptr;
}

}  // namespace wsengine::net
