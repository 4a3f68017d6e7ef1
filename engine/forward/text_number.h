// Strict decimal numbers for the forwarder's parts: the engine's one parser.
#pragma once

#include "text/decimal.h"
