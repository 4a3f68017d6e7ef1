// Export macro of the host-side libraries that are not platform services
// (journal, loader).
#pragma once

#if defined(_WIN32)
#if defined(WSHOST_BUILDING)
#define WSHOST_API __declspec(dllexport)
#else
#define WSHOST_API __declspec(dllimport)
#endif
#else
#define WSHOST_API __attribute__((visibility("default")))
#endif
