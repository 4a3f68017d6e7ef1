// The library's one export. Hosts look it up by its plain name.
#pragma once

#include <string>

#include "platform/mfw2.h"

#if defined(_WIN32)
#define WIRESCRIBE_EXPORT __declspec(dllexport)
#else
#define WIRESCRIBE_EXPORT __attribute__((visibility("default")))
#endif

// The framework's answer for `name`, unchanged, whatever the name.
extern "C" WIRESCRIBE_EXPORT kiv::iface::mfw2::IModule* GetMfw2Module(const std::string& name);
