// One run of qorvr-record: the host, the kinds chosen, the loop that feeds
// the recorder until the end, and the messages.
#pragma once

#include "KindSpec.h"
#include "QorvrProgramOptions.h"
#include "XdfRecorder.h"
#include "XdfWriter.h"

#include <qorvr/qorvr.hpp>

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct RecordOptions {
    std::string path;
    int port = -1;
    qorvrprogram::BrokerAddress broker;
    std::string tokenFile; // empty: QORVRTokenFile, when set
    long count = 0;        // 0: no limit
    double duration = 0.0; // 0: no limit
    std::vector<KindSpec> kinds;
};

class RecordSession {
public:
    explicit RecordSession(const RecordOptions& options) : _options(options), _recorder(_writer) {}
    // The program's exit status.
    int Run();

private:
    // The kinds named, or every kind of every device but the lost kinds.
    bool ChooseKinds(qorvr::Host& host, std::vector<KindSpec>* chosen);
    void OnEvents(std::span<const qorvr::Event> events);
    void Record(const qorvr::Event& event);
    void EndDevice(const qorvr::Event& lost);
    // Waits for events, the stop signals and the deadline; writes on time.
    void Loop(qorvr::Host& host, int signalFd);
    bool Done() const;
    void ShowProgress(double now, bool last);

    RecordOptions _options;
    xdf::XdfWriter _writer;
    XdfRecorder _recorder;
    std::map<int, qorvr::Device> _devices;
    std::map<std::pair<int, int>, uint32_t> _streams; // (device, ref) -> stream
    std::string _writeError;
    double _started = 0.0;
    bool _progress = false;
};
