#include "support/temp_directory.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

namespace wstest {

std::string freshDirectory() {
  static std::atomic<int> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = base / ("wsengine-test-" + std::to_string(random()) + "-" +
                              std::to_string(counter.fetch_add(1)));
    if (std::filesystem::create_directory(path)) return path.generic_string();
  }
  return (base / "wsengine-test").generic_string();
}

}  // namespace wstest
