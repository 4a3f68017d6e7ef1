// No change notice on this platform: the owner looks on its timer.
#include "records/directory_watch.h"

namespace wsengine {

struct DirectoryWatch::State {};

DirectoryWatch::DirectoryWatch(std::filesystem::path, Changes, Changed) noexcept {}

DirectoryWatch::~DirectoryWatch() = default;

bool DirectoryWatch::watching() const noexcept { return false; }

bool DirectoryWatch::rewatch() noexcept { return false; }

}  // namespace wsengine
