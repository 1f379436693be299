#pragma once

// Stands in for the framework header in the macOS compile check only.
#include "MacFrameworkDeclarations.h"
