// Fixed names and numbers of the controller.
#pragma once

#include <cstdint>

namespace kiv::names {

inline constexpr const char* kClientName = "Wirescribe";

// connectModule walks from the root to child 165 and from there to child 186, each at index 0.
inline constexpr std::int32_t kSettingsParentNode = 165;
inline constexpr std::int32_t kSettingsNode = 186;
inline constexpr std::int32_t kIndex = 0;

// readSettings reads by these ids, and the listener's switch matches a notification's id against
// them.
inline constexpr std::int32_t kMlLoggingAttribute = 658;
inline constexpr std::int32_t kHostnameAttribute = 302;
inline constexpr std::int32_t kPortAttribute = 231;
inline constexpr std::int32_t kDirectoryAttribute = 998;

inline constexpr std::int32_t kFirstRule = 89;
inline constexpr std::int32_t kSecondRule = 90;

}  // namespace kiv::names
