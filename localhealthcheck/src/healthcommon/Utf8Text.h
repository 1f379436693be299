#pragma once

#include "util/Utf8Text.h"

namespace localhealthcheck::healthcommon {

// The common library's UTF-8 helpers, under the names the tool uses.
using util::ReplaceInvalidUtf8;
using util::WellFormedUtf8Length;

}  // namespace localhealthcheck::healthcommon
