// The library's one export. Hosts look it up by its plain name.
#pragma once

#include <string>

#include "platform/export.h"
#include "platform/mfw2.h"

// Only the module's own sources include this header.
#define WIRESCRIBE_EXPORT WS_EXPORT

// The framework's answer for `name`, unchanged, whatever the name. When the
// module object could not be built at load, the first call makes one fatal
// event first.
extern "C" WIRESCRIBE_EXPORT kiv::iface::mfw2::IModule* GetMfw2Module(const std::string& name);
