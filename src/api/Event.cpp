// qorvr::Event: the accessors of the view over a classic device event.
#include "qorvr/qorvr.hpp"

#include "QORVRDeviceEvent.h"

namespace qorvr {
namespace {

// A null pointer or a count of zero or less gives an empty span, so the accessors can be looped
// over without a test. The span owns nothing and must not be used after the event's arrays are
// gone.
template <typename T>
std::span<const T> SpanOf(const T* values, int count)
{
    return values && count > 0 ? std::span<const T>(values, static_cast<std::size_t>(count)) : std::span<const T>();
}

} // namespace

Event::Clock::time_point Event::time() const
{
    // The stamps come from CLOCK_MONOTONIC, the clock of steady_clock here.
    const QORTimeValue stamp = _event->GetTimestamp();
    // The two parts are added in microseconds and then cast to the clock's own tick: 12 seconds
    // and 500000 subSeconds become 12.5 s.
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(stamp.seconds) +
                                                                         std::chrono::microseconds(stamp.subSeconds)));
}

int Event::device_id() const
{
    return _event->GetDeviceDriverID();
}

std::string_view Event::kind() const
{
    const QORInfoDeviceEvent* info = _event->GetInfo();
    // An event without info has an empty kind name.
    return info ? std::string_view(info->GetName()) : std::string_view();
}

int Event::number() const
{
    return _event->GetNumber();
}

int Event::ref() const
{
    return _event->GetReference();
}

long Event::id() const
{
    return _event->GetEventID();
}

std::span<const int> Event::ints() const
{
    return SpanOf<int>(_event->GetIntegerValue(), _event->GetIntegerSize());
}

std::span<const int> Event::bools() const
{
    // Booleans come as one int each, so the span is of int and not of bool.
    return SpanOf<int>(_event->GetBooleanValue(), _event->GetBooleanSize());
}

std::span<const double> Event::doubles() const
{
    return SpanOf<double>(_event->GetDoubleValue(), _event->GetDoubleSize());
}

} // namespace qorvr
