// scripts/demo: what it refuses before it builds anything.

#include "CommandLineCases.h"

#include <gtest/gtest.h>

TEST(DemoScript, BadArgumentsFailBeforeAnythingIsBuilt)
{
    // A build would take minutes; the deadline holds only if nothing starts.
    qorvrtest::ExpectCommandLineOutcomes(std::string(QORVR_SOURCE_DIR) + "/scripts/demo", {
        {{"--bad-option"}, 2, "demo: unknown option '--bad-option' (see --help)"},
        {{"--count"}, 2, "demo: option '--count' needs a value (see --help)"},
        {{"Counter"}, 2, "demo: unexpected argument 'Counter': name a kind as DEVICE/KIND (see --help)"},
        {{"--json", "--gamepad"}, 2, "demo: option '--gamepad' comes first (see --help)"},
        {{"--help"}, 0, "scripts/demo --json"},
    }, std::chrono::seconds(20));
}
