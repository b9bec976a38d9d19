// The JSON values the tests read of what programs print (the programs' own parser).
#pragma once

#include "../../tools/recordings/JsonValue.h"

namespace qorvrtest {
using qorvrjson::JsonValue;
using qorvrjson::ParseJson;
} // namespace qorvrtest
