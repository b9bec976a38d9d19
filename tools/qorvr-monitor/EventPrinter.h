#pragma once

#include "QORBaseUnknown.h"

#include <cstdio>
#include <map>
#include <string>

class OutputBuffer;
class QORNotification;
class QORVRDeviceEvent;
class QORVRManager;

// The device callback of qorvr-monitor watch: prints each new event as one
// line, oldest first, until it has printed its limit (0: no limit) or its
// output fails. Lines go to a bounded buffer: when the reader is behind by
// the whole buffer, events are dropped (and counted), not waited for.
class EventPrinter : public QORBaseUnknown {
public:
    EventPrinter(QORVRManager& manager, OutputBuffer& output, bool json, long limit);

    void OnDeviceEvent(const char* event, void* publisherDatum, QORNotification* notification, void* clientData,
                       int callbackId);

    long Printed() const { return _printed; }
    // Writes what the output takes now; a failure ends the printer.
    void Flush();
    // The limit is reached, or the output failed.
    bool Done() const { return (_limit > 0 && _printed >= _limit) || _outputFailed; }
    // errno of the failed write, 0 while output works.
    int OutputError() const { return _outputError; }

private:
    void Print(const QORVRDeviceEvent& event);
    const std::string& DeviceName(int id);

    QORVRManager& _manager;
    OutputBuffer& _output;
    bool _json;
    long _limit;
    long _printed = 0;
    bool _outputFailed = false;
    int _outputError = 0;
    // Device names do not change while a box lives; asked once per box.
    std::map<int, std::string> _deviceNames;
};
