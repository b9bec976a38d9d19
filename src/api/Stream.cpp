// qorvr::Stream: the move-only polling handle over a classic event iterator.
#include "HostCore.h"

namespace qorvr {

Stream::Stream() = default;
Stream::Stream(std::unique_ptr<detail::StreamState> state) : _state(std::move(state)) {}
Stream::~Stream() = default;
Stream::Stream(Stream&& other) noexcept = default;
Stream& Stream::operator=(Stream&& other) noexcept = default;

Result<std::span<const Event>> Stream::poll()
{
    if (!_state)
        return Error::no_host;
    return _state->Poll();
}

} // namespace qorvr
