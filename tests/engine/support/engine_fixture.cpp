#include "support/engine_fixture.h"

namespace wstest {

EngineFixture::EngineFixture() {
  startTestNetwork();
  configure(kLoopbackBoth);
}

EngineFixture::~EngineFixture() { engine_.stop(); }

void EngineFixture::configure(std::string listen,
                              std::function<void(wsengine::EngineConfig&)> more) {
  engine_.setConfigure([this, listen = std::move(listen),
                        more = std::move(more)](wsengine::EngineConfig& config) {
    config.listen = listen;
    config.extraSinks = {&sink_};
    config.reportSink = [this](wsengine::Severity severity, std::string_view text) {
      const std::lock_guard<std::mutex> guard(reportMutex_);
      reports_.push_back(std::string(wsengine::severityName(severity)) + ": " + std::string(text));
    };
    if (more) more(config);
  });
}

std::uint16_t EngineFixture::port(const std::string& scheme) const {
  for (const std::string& address : engine_.boundAddresses()) {
    if (address.rfind(scheme + "://", 0) == 0) return portOf(address);
  }
  ADD_FAILURE() << "no " << scheme << " address bound";
  return 0;
}

std::vector<std::string> EngineFixture::reports() const {
  const std::lock_guard<std::mutex> guard(reportMutex_);
  return reports_;
}

bool EngineFixture::reported(const std::string& text) const {
  for (const std::string& report : reports()) {
    if (report.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace wstest
