// qorvr-monitor watch's device callback: each new event as one line, buffered.

#include "EventPrinter.h"

#include "EventLine.h"
#include "OutputBuffer.h"

#include "QORVRDeviceEvent.h"
#include "QORVRManager.h"
#include "QORVRNotification.h"

#include <cerrno>

// Turns the events of a device notification into text or JSON lines in a bounded output buffer.
// Each callback walks the new events, formats them one by one and flushes once at the end. Only
// lines that were appended count towards the limit; those without room raise the buffer's drop
// count instead. The limit or a failed write makes Done true, and later callbacks then return at
// once. The manager and the buffer are held by reference, so both must outlive the printer's use.
EventPrinter::EventPrinter(QORVRManager& manager, OutputBuffer& output, bool json, long limit)
    : _manager(manager), _output(output), _json(json), _limit(limit)
{
}

void EventPrinter::OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int)
{
    auto* events = static_cast<QORVRNotification*>(notification);
    if (!events || Done())
        return;
    // The new events of all the kinds, in time order.
    for (QORVRDeviceEvent* event = events->Oldest(); event && !Done(); event = events->Newer())
        Print(*event);
    Flush();
}

void EventPrinter::Flush()
{
    const int error = _output.Flush();
    // Only the first failure is kept, so OutputError names the original cause.
    if (error != 0 && !_outputFailed) {
        _outputFailed = true;
        _outputError = error;
    }
}

void EventPrinter::Print(const QORVRDeviceEvent& event)
{
    // A full buffer takes no line: not even formatted. The smallest line
    // is well above 32 bytes.
    if (!_output.HasRoom(32)) {
        _output.CountDropped();
        return;
    }
    EventLine line;
    QORTimeValue stamp = event.GetTimestamp();
    line.seconds = stamp.seconds;
    line.subSeconds = stamp.subSeconds;
    line.device = DeviceName(event.GetDeviceDriverID());
    line.kind = static_cast<const char*>(event.GetEventName());
    line.number = event.GetNumber();
    line.reference = event.GetReference();
    line.identifier = event.GetEventID();
    // A null pointer leaves the vector empty, which prints as "[]".
    if (const int* values = event.GetIntegerValue())
        line.integers.assign(values, values + event.GetIntegerSize());
    if (const int* values = event.GetBooleanValue())
        line.booleans.assign(values, values + event.GetBooleanSize());
    if (const double* values = event.GetDoubleValue())
        line.doubles.assign(values, values + event.GetDoubleSize());

    std::string text = (_json ? FormatJson(line) : FormatText(line)) + "\n";
    // The earlier check was only a lower bound; now the exact length, newline included, is known.
    if (!_output.HasRoom(text.size())) {
        _output.CountDropped();
        return;
    }
    _output.Append(text);
    ++_printed;
}

const std::string& EventPrinter::DeviceName(int id)
{
    // The returned reference stays valid, since a map does not move its elements when others are
    // added.
    auto known = _deviceNames.find(id);
    if (known == _deviceNames.end())
        known = _deviceNames.emplace(id, static_cast<const char*>(_manager.GetDeviceDriverName(id))).first;
    return known->second;
}
