/*
 * Runs the qorvr-bench program as a child process and checks its exit code, its JSON report, its
 * table and its error messages. RunBench collects what one run printed; the JSON tests parse it
 * with ParseJson and compare its scenario names as sets. In the full run, CheckFigures then
 * recurses through each scenario for rules that hold at whatever speed the machine has, and a list
 * of required figures is looked up one by one. The delayed_link scenario may go unmeasured only
 * where CannotMakeNamespaces accepts the reason it gives.
 */
#include "ChildProcess.h"
#include "JsonValue.h"
#include "QorvrBenchPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;
using qorvrtest::ParseJson;

namespace {

// Generous: the sanitizer builds run the same few seconds of measuring many
// times slower.
constexpr std::chrono::minutes kRunDeadline{4};

// Compared for equality with the report's keys, so a scenario added to the program or dropped from
// it fails the full run until this set agrees.
const std::set<std::string> kScenarioNames = {"throughput", "latency", "pacing", "fanout", "memory", "delayed_link"};

// The one scenario that needs Linux network namespaces and root: elsewhere it
// reports that it cannot run, and why.
bool CannotMakeNamespaces(const std::string& name, const JsonValue& scenario)
{
    // All the conditions must hold together: an empty word makes the result false, so where the
    // scenario can run it has to be "measured". A reason without the expected word is no excuse
    // either.
    const JsonValue* status = scenario.Find("status");
    const JsonValue* reason = scenario.Find("reason");
    const std::string word = DelayedLinkUnavailableWord();
    return name == "delayed_link" && !word.empty() && status && status->text == "not available yet" && reason &&
           reason->text.find(word) != std::string::npos;
}

// The exit code stays -1 when the program did not start or did not end in time. No test expects
// -1, so both cases fail at the exit code check, which prints err.
struct BenchRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

BenchRun RunBench(const std::vector<std::string>& arguments)
{
    BenchRun run;
    ChildProcess bench;
    if (!bench.Start("qorvr-bench", arguments))
        return run;
    // A run past the deadline keeps only its stderr; half a report on stdout would not parse
    // anyway.
    if (!bench.WaitForExit(kRunDeadline)) {
        run.err = "did not end in time; stderr so far:\n" + bench.Stderr();
        return run;
    }
    run.exitCode = bench.ExitCode();
    run.out = bench.Stdout();
    run.err = bench.Stderr();
    return run;
}

// The size is compared first because the subtraction is unsigned: for "hz" and "_hz", 2 - 3 would
// wrap around and compare would throw std::out_of_range.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every figure of a scenario is finite; rates and counts that were measured
// are positive; a distribution is ordered; a null figure is explained by a
// reason in its node or in the scenario.
void CheckFigures(const std::string& path, const JsonValue& node, bool scenarioHasReason)
{
    // A reason is handed down to nested nodes but not to siblings: one given in a column explains
    // the nulls in that column alone, one given in the scenario explains them all.
    bool nodeHasReason = scenarioHasReason;
    if (const JsonValue* reason = node.Find("reason"))
        nodeHasReason = nodeHasReason || !reason->text.empty();
    for (const auto& [key, value] : node.members) {
        std::string where = path + "." + key;
        if (value.IsObject()) {
            CheckFigures(where, value, nodeHasReason);
        } else if (value.IsNull()) {
            EXPECT_TRUE(nodeHasReason) << where << " is null without a reason";
        } else if (value.IsNumber()) {
            EXPECT_TRUE(std::isfinite(value.number)) << where;
            // Suffixes cover families of keys, while "samples" and "records" must match whole:
            // "link_records_per_second" has to be above 0, but "callback_ratio" has only to be
            // finite.
            if (EndsWith(key, "_per_second") || EndsWith(key, "_hz") || key == "samples" || key == "records") {
                EXPECT_GT(value.number, 0.0) << where;
            }
        }
    }
    // Only neighbours are compared, three pairs in all, and a pair with a missing or null side is
    // skipped. Without p90_us, for instance, p50_us is not held against p99_us.
    const char* ordered[] = {"p50_us", "p90_us", "p99_us", "max_us"};
    for (int i = 0; i + 1 < 4; ++i) {
        const JsonValue* lower = node.Find(ordered[i]);
        const JsonValue* upper = node.Find(ordered[i + 1]);
        if (lower && upper && lower->IsNumber() && upper->IsNumber()) {
            EXPECT_GE(lower->number, 0.0) << path << "." << ordered[i];
            EXPECT_LE(lower->number, upper->number) << path << ": " << ordered[i] << " above " << ordered[i + 1];
        }
    }
}

// A set drops the order of the members, so the report may list its scenarios in any order.
std::set<std::string> KeysOf(const JsonValue& object)
{
    std::set<std::string> keys;
    for (const auto& member : object.members)
        keys.insert(member.first);
    return keys;
}

} // namespace

TEST(QorvrBench, QuickJsonRunReportsEveryScenarioWithSaneFigures)
{
    BenchRun run = RunBench({"--quick", "--json"});
    // Fatal, like the checks on the parsed report below, because the lines that follow dereference
    // what was found.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::optional<JsonValue> report = ParseJson(run.out);
    ASSERT_TRUE(report && report->IsObject()) << run.out;
    ASSERT_TRUE(report->Find("mode"));
    EXPECT_EQ(report->Find("mode")->text, "quick");
    // A figure of the machine the system does not keep (Windows has no load
    // average) is null, and the report says why.
    const JsonValue* machineReason = report->Find("reason");
    // Looks at the report's top level only; nulls inside the scenarios are left to CheckFigures.
    for (const auto& [key, value] : report->members) {
        if (value.IsNull()) {
            EXPECT_TRUE(machineReason && !machineReason->text.empty()) << key << " is null without a reason";
        }
    }
    const JsonValue* scenarios = report->Find("scenarios");
    ASSERT_TRUE(scenarios && scenarios->IsObject()) << run.out;
    EXPECT_EQ(KeysOf(*scenarios), kScenarioNames);

    for (const auto& [name, scenario] : scenarios->members) {
        SCOPED_TRACE(name);
        const JsonValue* status = scenario.Find("status");
        ASSERT_TRUE(status) << run.out;
        if (!CannotMakeNamespaces(name, scenario)) {
            EXPECT_EQ(status->text, "measured") << run.out;
        }
        const JsonValue* reason = scenario.Find("reason");
        CheckFigures(name, scenario, reason && !reason->text.empty());
    }

    // Every road is measured, the baselines and the host's alike.
    struct Figure {
        // Names one number by its path in the report, such as throughput, int_1,
        // raw_records_per_second.
        const char* scenario;
        const char* column;
        const char* key;
    };
    std::vector<Figure> figures;
    // Three record sizes with nine keys each give 27 required figures.
    for (const char* size : {"int_1", "double_7", "double_64"}) {
        for (const char* key : {"raw_records_per_second", "link_records_per_second", "pool_records_per_second",
                                "callback_records_per_second", "callback_ratio", "raw_one_way_records_per_second",
                                "pipelined_link_records_per_second", "pipelined_pool_records_per_second",
                                "pipelined_callback_ratio"})
            figures.push_back({"throughput", size, key});
    }
    for (const char* column :
         {"raw_one_way", "raw_paced_ping_pong", "raw_one_way_render_loop_1000", "link", "callback", "callback_polling"})
        figures.push_back({"latency", column, "p99_us"});
    figures.push_back({"latency", "callback", "p50_above_raw_us"});
    figures.push_back({"latency", "callback_render_loop_1000", "host_cpu_to_raw_render_loop"});
    for (const char* column :
         {"daemons_8_link", "daemons_8", "daemons_8_link_pipelined", "daemons_8_pipelined", "consumers_4"}) {
        figures.push_back({"fanout", column, "records_per_second"});
        figures.push_back({"fanout", column, "host_cpu_us_per_event"});
    }
    for (const char* key : {"events", "resident_start_kib", "resident_end_kib", "host_cpu_percent"})
        figures.push_back({"memory", "host", key});
    // Stricter than CheckFigures, which accepts a null that has a reason and cannot notice a key
    // that is absent: here each figure must be present and be a number.
    for (const Figure& figure : figures) {
        std::string where = std::string(figure.scenario) + "." + figure.column + "." + figure.key;
        const JsonValue* column = scenarios->members.at(figure.scenario).Find(figure.column);
        ASSERT_TRUE(column) << where;
        const JsonValue* value = column->Find(figure.key);
        ASSERT_TRUE(value) << where;
        EXPECT_TRUE(value->IsNumber()) << where;
    }
    // Across the delayed link every record is at least the link's shortest
    // delay late, whatever the load: the stream really went across.
    const JsonValue& delayed = scenarios->members.at("delayed_link");
    if (!CannotMakeNamespaces("delayed_link", delayed)) {
        // The link's delay less its jitter, turned from milliseconds into the microseconds of
        // p50_us. A delay of 20 ms with 5 ms of jitter, for example, would give a floor of 15000.
        double shortest = (delayed.Find("delay_ms")->number - delayed.Find("delay_jitter_ms")->number) * 1000.0;
        for (const char* column : {"delayed_90", "delayed_1000", "delayed_1000_classic"}) {
            // An absent column and an absent p50_us both end as nullptr, so the assertion below
            // names the column.
            const JsonValue* p50 = delayed.Find(column) ? delayed.Find(column)->Find("p50_us") : nullptr;
            ASSERT_TRUE(p50 && p50->IsNumber()) << column;
            EXPECT_GE(p50->number, shortest) << column;
        }
        // The loopback columns cross no delayed link, so they have no floor to meet and need only
        // a median.
        for (const char* column : {"loopback_90", "loopback_1000"}) {
            const JsonValue* p50 = delayed.Find(column) ? delayed.Find(column)->Find("p50_us") : nullptr;
            ASSERT_TRUE(p50 && p50->IsNumber()) << column;
        }
    }
    const JsonValue* memory = scenarios->members.at("memory").Find("host");
    // CheckFigures asks for positive values only under certain keys, and neither "events" nor
    // "resident_start_kib" is among them.
    EXPECT_GT(memory->Find("events")->number, 0.0);
    EXPECT_GT(memory->Find("resident_start_kib")->number, 0.0);
    EXPECT_EQ(memory->Find("losses")->number, 0.0) << "a Counter value lost on the way to the callback";
}

// "latency" is named twice on purpose: a repeated name must neither be refused nor change the set
// of scenarios reported.
TEST(QorvrBench, ScenarioOptionRunsOnlyTheScenariosNamed)
{
    BenchRun json = RunBench({"--quick", "--json", "--scenario", "latency", "--scenario", "memory",
                              "--scenario", "latency"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::optional<JsonValue> report = ParseJson(json.out);
    ASSERT_TRUE(report && report->Find("scenarios")) << json.out;
    EXPECT_EQ(KeysOf(*report->Find("scenarios")), (std::set<std::string>{"latency", "memory"}));

    // The same choice without --json gives the table. Its heading keeps the number 2 though the
    // scenario runs alone, and the heading of scenario 1 must be absent.
    BenchRun table = RunBench({"--quick", "--scenario", "latency"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("2. Latency"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("raw one-way"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("p99 us"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("1. Unpaced throughput"), std::string::npos) << table.out;
}

TEST(QorvrBench, CommandLineIsCheckedBeforeAnythingRuns)
{
    // One command line with its outcome: exit code 0 for help and version, 2 for a line that is
    // refused.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* expected; // in stdout for 0, in stderr otherwise
    };
    // The expected texts are searched for as substrings, so "qorvr-bench 0." leaves the rest of
    // the version free to change.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: qorvr-bench"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--version"}, 0, "qorvr-bench 0."},
        {{"--scenario"}, 2, "qorvr-bench: option '--scenario' needs a value (see --help)"},
        {{"--scenario", "nosuch"}, 2, "option '--scenario' takes a scenario name, not 'nosuch'"},
        {{"--soak-minutes", "3"}, 2, "--soak-minutes goes with --soak"},
        {{"--soak", "--soak-minutes", "0"}, 2, "option '--soak-minutes' takes a number of minutes above 0 (at most a day), not '0'"},
        {{"--soak", "--quick"}, 2, "--soak runs alone"},
    };
    for (const Case& c : cases) {
        // front() needs at least one argument in each case; the trace shows no more than the first
        // two.
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        BenchRun run = RunBench(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string& text = c.exitCode == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out, "") << "nothing is measured on a bad command line";
        }
    }
}
