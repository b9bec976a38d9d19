// qorvr-web-bench: whether the page keeps up at 1000 events/s per kind.
// Starts a broker, simulated daemons (three kinds each, every kind at the
// rate asked), qorvr-web and a headless Chromium on its page with every
// kind ticked, and measures in the page: samples received per kind per
// second against those the host counted, the Counter values lost, frames
// per second and the time spent drawing, the delay from an event's host
// stamp to the page; and the CPU of qorvr-web and Chromium. Exit status 1
// when the page lost samples, 2 for bad options, 3 when something could
// not start.

#include "WebViewer.h"

#include "QorvrProgramOptions.h"
#include "WaitUntil.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::JsonValue;
using qorvrwebtest::FindDevice;
using qorvrwebtest::KindReference;
using qorvrwebtest::WebViewer;

namespace {

// Puts a set load on the page and turns what the page measured into a report and an exit status.
// main parses the options, looks for a browser, starts the viewer and has Measure fill a Run:
// TickEveryKind chooses the kinds by reference, then CPU times are read on both sides of the
// page's own measurement. KeptUp, SourcesKeptRate and the two printers only read the finished Run
// and match the page's figures to the ticked references. The verdict rests on samples alone;
// frames, delays and CPU are reported but do not change it.
struct Options {
    int daemons = 3;
    int rate = 1000;      // per kind
    double seconds = 20;  // measured, after the warm-up
    bool json = false;
};

// Used both for the rate handed to a daemon and for the number of kinds waited for: 1000 events/s
// per kind asks each daemon for 3000, and 3 daemons must list 9 kinds.
constexpr int kKindsPerDaemon = 3; // qorvr-simdaemon's Tracker, Buttons and Counter
constexpr double kWarmUpSeconds = 3;

void PrintHelp()
{
    std::printf("Usage: qorvr-web-bench [--daemons N] [--rate HZ] [--seconds S] [--json]\n"
                "\n"
                "Measures qorvr-web's page in a headless Chromium (/usr/bin/chromium, or\n"
                "QORVR_CHROMIUM) against a broker and N simulated daemons (default 3), each\n"
                "sending Tracker, Buttons and Counter at HZ events per second each (default\n"
                "1000), every kind ticked on the page, for S seconds (default 20) after a\n"
                "warm-up of %.0f s. It reports per kind the events per second the host\n"
                "counted and the page received, the samples lost on the way and the gaps\n"
                "in each Counter, the page's frames per second and drawing time per\n"
                "frame, the delay from an event's host stamp to the page (received, and\n"
                "drawn), and the CPU of qorvr-web and of Chromium.\n"
                "  --json   the figures as one JSON object instead of a table\n"
                "Exit status: 0 when the page got every sample of every kind with no gap\n"
                "in a Counter, 1 when not, 2 for bad options, 3 when something could not\n"
                "start. Daemons slower than asked (a loaded machine) are noted, not failed.\n",
                kWarmUpSeconds);
}

const char* const kProgram = "qorvr-web-bench";

// 0 parsed, 1 help shown, 2 bad options (reported).
int ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (qorvrprogram::IsHelpOption(option)) {
            PrintHelp();
            return 1;
        }
        if (option == "--json") {
            options->json = true;
            continue;
        }
        std::string value;
        const bool valueGiven = qorvrprogram::SplitInlineValue(&option, &value);
        // Names are checked before a value is taken, so a mistyped option is reported as unknown
        // and not as lacking a value. A leading dash decides between the two reports.
        if (option != "--daemons" && option != "--rate" && option != "--seconds")
            return option.rfind("-", 0) == 0 ? qorvrprogram::ReportUnknownOption(kProgram, option)
                                             : qorvrprogram::ReportUnexpectedArgument(kProgram, option);
        // The index goes in by address so that a value in the next argument can be stepped over
        // and is not read as an option.
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportMissingValue(kProgram, option);
        long number = 0;
        if (option == "--daemons") {
            if (!qorvrprogram::ParseLongInRange(value, 1, 20, &number))
                return qorvrprogram::ReportBadValue(kProgram, option, value, "1 to 20 daemons");
            options->daemons = static_cast<int>(number);
        } else if (option == "--rate") {
            if (!qorvrprogram::ParseLongInRange(value, 1, 5000, &number))
                return qorvrprogram::ReportBadValue(kProgram, option, value, "1 to 5000 events per second");
            // Only --seconds is left here. It may be a fraction, and its range is looked at only
            // when the text parsed.
            options->rate = static_cast<int>(number);
        } else if (!qorvrprogram::ParseFiniteDouble(value, &options->seconds) || options->seconds < 1 ||
                   options->seconds > 3600) {
            return qorvrprogram::ReportBadValue(kProgram, option, value, "1 to 3600 seconds");
        }
    }
    return 0;
}

// Seconds to add to a CLOCK_MONOTONIC time (the events' stamps) to get the
// wall clock's (the page's Date.now()).
double WallClockOffset()
{
    timespec wall{}, monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    clock_gettime(CLOCK_REALTIME, &wall);
    // The nanosecond part may be negative and the sum still holds: wall 1000.2 s and monotonic
    // 400.7 s give 600 - 0.5 = 599.5 s.
    return (wall.tv_sec - monotonic.tv_sec) + (wall.tv_nsec - monotonic.tv_nsec) / 1e9;
}

// User + system CPU seconds of a process so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a parenthesis, so
    // fields are counted from the last one. A process that is gone gives an empty text and so 0
    // seconds.
    const size_t name = text.rfind(')');
    if (name == std::string::npos)
        return 0;
    // Skips the parenthesis and the space after it, which makes the first field read number 3,
    // where the loop starts counting.
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) { // fields 14 and 15: utime, stime
        if (i == 14)
            user = std::stod(field);
        if (i == 15)
            system = std::stod(field);
    }
    // The times are in clock ticks: 250 user and 50 system ticks at 100 per second are 3 s.
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same for the process and every process it started (Chromium's
// renderer and GPU processes).
double TreeCpuSeconds(pid_t root)
{
    // All parents are gathered first, since a process can be listed before the one that started
    // it. Only processes alive at the time of the call add to the sum.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Directories named by digits alone are the processes; the rest of /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(text.substr(end + 2));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent)
            parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    double seconds = 0;
    for (const auto& [pid, parent] : parents) {
        // Climbs from each process towards the root. With root 100, process 130 started by 120,
        // itself started by 100, goes 130, 120, 100 and is counted; a chain that reaches 1 or a
        // parent not in the map ends without a match.
        pid_t up = pid;
        while (up > 1 && up != root)
            up = parents.count(up) ? parents[up] : 0;
        if (up == root)
            seconds += CpuSeconds(pid);
    }
    return seconds;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    // statm counts pages: with pages of 4096 bytes, 500 resident pages are 2000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double LoadAverage()
{
    double load[1] = {0};
    // -1 stands for a load that could not be had, as 0 is a real load.
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

double Number(const JsonValue* value, const char* key)
{
    // A null object, a missing key and a value that is no number all give -1. KeptUp compares with
    // 0, so a missing figure counts against the page.
    const JsonValue* found = value ? value->Find(key) : nullptr;
    return found && found->IsNumber() ? found->number : -1;
}

std::string Figures(const JsonValue* summary)
{
    // A null summary is allowed and prints -1.0 for each figure.
    char text[128];
    std::snprintf(text, sizeof text, "p50 %.1f  p95 %.1f  p99 %.1f  max %.1f", Number(summary, "p50"),
                  Number(summary, "p95"), Number(summary, "p99"), Number(summary, "max"));
    return text;
}

// What one measurement leaves for the verdict and the printers. MeasuredKinds hands out pointers
// into page, so a Run has to outlive them and its page must not be replaced meanwhile.
struct Run {
    std::string pageText; // the page's measurement, as it gave it
    JsonValue page;
    double webCpuPercent = 0;
    double browserCpuPercent = 0;
    long webResidentKiB = 0;
    double loadBefore = 0;
    double loadAfter = 0;
    std::vector<int> ticked;   // references of the kinds measured
    std::vector<int> counters; // those of the Counter kinds
};

// The kinds of every daemon's device listed on the page, with events, and
// every one of them ticked; their Counter references.
bool TickEveryKind(WebViewer& viewer, const Options& options, Run* run)
{
    const bool listed = qorvrtest::WaitUntil([&] {
        std::optional<JsonValue> snapshot = viewer.Snapshot();
        if (!snapshot)
            return false;
        // Every poll starts from empty lists; references kept from an incomplete earlier poll
        // would be counted twice.
        run->ticked.clear();
        run->counters.clear();
        for (int d = 0; d < options.daemons; ++d) {
            const JsonValue* device = FindDevice(*snapshot, "Bench" + std::to_string(d + 1));
            if (!device)
                return false;
            for (const JsonValue& kind : device->Find("kinds")->items)
                if (Number(&kind, "count") > 0) // the host's own kind of a loss has none
                    run->ticked.push_back(static_cast<int>(Number(&kind, "ref")));
            run->counters.push_back(KindReference(*device, "Counter#1"));
        }
        // The count must match exactly: 3 daemons need 9 kinds that already have events, and a
        // tenth would keep this waiting until the 60 s are over.
        return static_cast<int>(run->ticked.size()) == options.daemons * kKindsPerDaemon;
    }, std::chrono::seconds(60));
    if (!listed)
        return false;
    // Builds the list for the page's script: references 4, 7 and 9 become "4,7,9".
    std::string refs;
    for (int ref : run->ticked) {
        if (!refs.empty())
            refs += ',';
        refs += std::to_string(ref);
    }
    // Ticking comes before the caller's warm-up, so the cost of starting to show the kinds stays
    // out of the measured time.
    viewer.EvaluateJson("qorvrView.tick([" + refs + "])");
    return true;
}

bool Measure(WebViewer& viewer, const Options& options, Run* run, std::string* error)
{
    // The names Bench1, Bench2 and so on are the ones TickEveryKind looks for, so both places must
    // build them alike.
    for (int d = 0; d < options.daemons; ++d)
        if (!viewer.Devices().StartDaemon("Bench" + std::to_string(d + 1), std::to_string(options.rate * kKindsPerDaemon))) {
            *error = "a daemon did not start: " + viewer.Devices().Output();
            return false;
        }
    if (!TickEveryKind(viewer, options, run)) {
        *error = "the page did not list every daemon's kinds";
        return false;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds)); // a benchmark's warm-up, not a wait
    run->loadBefore = LoadAverage();
    const pid_t web = viewer.Web().Pid();
    // The CPU readings so far are the baselines; they include start and warm-up, which the
    // subtraction below takes out again.
    const double cpuBefore = CpuSeconds(web);
    const double browserCpuBefore = TreeCpuSeconds(viewer.Browser().Pid());
    const auto started = std::chrono::steady_clock::now();
    char start[64];
    // The page needs the offset to compare event stamps with its own clock. A ten-digit offset
    // with six decimals makes 41 characters, which fit the buffer.
    std::snprintf(start, sizeof start, "qorvrView.startMeasure(%.6f)", WallClockOffset());
    viewer.EvaluateJson(start);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    // Fetched as text and parsed here, not through EvaluateJson, because PrintJson passes the
    // page's own text on.
    std::optional<std::string> text = viewer.Browser().EvaluateString("JSON.stringify(qorvrView.measure())");
    std::optional<JsonValue> page = text ? qorvrtest::ParseJson(*text) : std::nullopt;
    // The time that really passed is used for the CPU shares, since the sleep and the calls to the
    // page take longer than the seconds asked.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // 100 means one CPU fully used: 5 CPU seconds in 20 s are 25. The browser's figure adds up
    // several processes and can go above 100.
    run->webCpuPercent = 100 * (CpuSeconds(web) - cpuBefore) / elapsed;
    run->browserCpuPercent = 100 * (TreeCpuSeconds(viewer.Browser().Pid()) - browserCpuBefore) / elapsed;
    run->webResidentKiB = ResidentKiB(web);
    run->loadAfter = LoadAverage();
    if (!page) {
        *error = "the page gave no measurement";
        return false;
    }
    run->pageText = *text;
    run->page = *page;
    return true;
}

bool Contains(const std::vector<int>& references, int reference)
{
    return std::find(references.begin(), references.end(), reference) != references.end();
}

// The page's figures of the kinds measured.
std::vector<const JsonValue*> MeasuredKinds(const Run& run)
{
    // The page may hold figures for kinds that were not ticked; those are left out of both the
    // table and the verdict.
    std::vector<const JsonValue*> kinds;
    for (const JsonValue& kind : run.page.Find("kinds")->items)
        if (Contains(run.ticked, static_cast<int>(Number(&kind, "ref"))))
            kinds.push_back(&kind);
    return kinds;
}

// True when the page got every sample the host counted of every kind, with
// no gap in a Counter.
bool KeptUp(const Run& run)
{
    const std::vector<const JsonValue*> kinds = MeasuredKinds(run);
    // A ticked kind without figures counts as falling behind. Without this check the loop would
    // judge only the kinds present, and an empty list would pass.
    if (kinds.size() != run.ticked.size())
        return false;
    for (const JsonValue* kind : kinds) {
        if (Number(kind, "lost") != 0)
            return false;
        // Gaps and restarts are judged for the Counter kinds alone; for the others only the lost
        // samples matter.
        if (Contains(run.counters, static_cast<int>(Number(kind, "ref"))) &&
            (Number(kind, "missing") != 0 || Number(kind, "restarts") != 0))
            return false;
    }
    return true;
}

// True when every kind came at 95 % of the rate asked or more: else the
// daemons did not keep their rate (a loaded machine), whatever the page did.
bool SourcesKeptRate(const Run& run, const Options& options)
{
    // The page's own measured time is the divisor. At 1000 events/s the limit is 950: 18900
    // counted in 20 s are 945 per second, and the answer is false.
    const double seconds = Number(&run.page, "seconds");
    for (const JsonValue* kind : MeasuredKinds(run))
        if (Number(kind, "counted") / seconds < 0.95 * options.rate)
            return false;
    return true;
}

void PrintTable(const Run& run, const Options& options, bool kept)
{
    const JsonValue& page = run.page;
    // Every rate in the table is divided by the page's own measured time, not by the seconds asked
    // for.
    const double seconds = Number(&page, "seconds");
    std::printf("qorvr-web page at %d daemons x %d kinds x %d events/s, %.1f s measured\n", options.daemons,
                kKindsPerDaemon, options.rate, seconds);
    std::printf("load average (1 min): %.2f before, %.2f after; %ld CPUs online\n", run.loadBefore, run.loadAfter,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("\n%-22s %10s %10s %6s %12s %8s %9s\n", "kind", "host per s", "page per s", "lost", "most/batch",
                "missing", "restarts");
    for (const JsonValue* kind : MeasuredKinds(run)) {
        // Kinds other than a Counter show a dash for gaps and restarts, so that a 0 in these
        // columns means it was checked.
        const bool counter = Contains(run.counters, static_cast<int>(Number(kind, "ref")));
        const std::string missing = counter ? std::to_string(static_cast<long long>(Number(kind, "missing"))) : "-";
        const std::string restarts = counter ? std::to_string(static_cast<long long>(Number(kind, "restarts"))) : "-";
        const std::string name = kind->Find("device")->text + " / " + kind->Find("kind")->text;
        std::printf("%-22s %10.1f %10.1f %6.0f %12.0f %8s %9s\n", name.c_str(), Number(kind, "counted") / seconds,
                    Number(kind, "received") / seconds, Number(kind, "lost"), Number(kind, "mostPerBatch"),
                    missing.c_str(), restarts.c_str());
    }
    std::printf("\nbatches per s            %.1f   (gap ms: %s)\n", Number(&page, "batches") / seconds,
                Figures(page.Find("batchGapMs")).c_str());
    std::printf("batch size, characters   %s\n", Figures(page.Find("batchChars")).c_str());
    std::printf("taking a batch ms        %s   (parse, samples into the views)\n",
                Figures(page.Find("takeMs")).c_str());
    std::printf("frames per s             %.1f   (gap ms: %s)\n", Number(&page, "frames") / seconds,
                Figures(page.Find("frameGapMs")).c_str());
    std::printf("draws per s              %.1f   (%.0f views)\n", Number(&page, "draws") / seconds,
                Number(&page, "views"));
    std::printf("drawing ms per draw      %s\n", Figures(page.Find("drawMs")).c_str());
    std::printf("  of which the views     %s\n", Figures(page.Find("viewsMs")).c_str());
    std::printf("event to page ms         %s\n", Figures(page.Find("receiveDelayMs")).c_str());
    std::printf("event to drawn ms        %s   (newest event of each draw)\n",
                Figures(page.Find("drawnDelayMs")).c_str());
    std::printf("qorvr-web CPU            %.1f %% of one CPU, %ld KiB resident\n", run.webCpuPercent,
                run.webResidentKiB);
    std::printf("Chromium CPU             %.1f %% of one CPU (all its processes)\n", run.browserCpuPercent);
    std::printf("\n%s\n", kept ? "kept up: the page got every sample of every kind, no Counter value lost"
                               : "FELL BEHIND: the page lost samples, or Counter values");
    // Only a note: slow daemons change neither the verdict above nor the exit status.
    if (!SourcesKeptRate(run, options))
        std::printf("note: the daemons sent less than 95 %% of the rate asked (a loaded machine?)\n");
}

void PrintJson(const Run& run, const Options& options, bool kept)
{
    // The page's text goes in unquoted, as it is a JSON value already; Measure has parsed it
    // before a Run gets here.
    std::printf("{\"daemons\":%d,\"kindsPerDaemon\":%d,\"rate\":%d,\"loadBefore\":%.2f,\"loadAfter\":%.2f,"
                "\"webCpuPercent\":%.2f,\"webResidentKiB\":%ld,\"browserCpuPercent\":%.2f,\"keptUp\":%s,"
                "\"sourcesKeptRate\":%s,\"page\":%s}\n",
                options.daemons, kKindsPerDaemon, options.rate, run.loadBefore, run.loadAfter, run.webCpuPercent,
                run.webResidentKiB, run.browserCpuPercent, kept ? "true" : "false",
                SourcesKeptRate(run, options) ? "true" : "false", run.pageText.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    // Help is a success and exits with 0; every other non-zero result is a bad option, already
    // reported, and exits with 2.
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    // Looked for before anything is started, so a machine without a browser gets this message at
    // once and no broker is launched.
    if (qorvrwebtest::HeadlessBrowser::Executable().empty()) {
        std::fprintf(stderr, "%s: no Chromium at /usr/bin/chromium (or QORVR_CHROMIUM)\n", kProgram);
        return 3;
    }
    WebViewer viewer;
    Run run;
    std::string error;
    // Measure runs only when Start succeeded, as it needs the broker and the open page. Whichever
    // of them fails has left its reason in error.
    if (!viewer.Start(&error) || !Measure(viewer, options, &run, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 3;
    }
    const bool kept = KeptUp(run);
    if (options.json)
        PrintJson(run, options, kept);
    else
        PrintTable(run, options, kept);
    // Decided by KeptUp alone, in the same way for both output forms.
    return kept ? 0 : 1;
}
