#pragma once

// Stands in for the framework header in the macOS build made on Linux only.
#include "MacFrameworkDeclarations.h"
