// The messages of qorvr::Error and the abort of a result read the wrong way.
#include "qorvr/qorvr.hpp"

#include <cstdio>

namespace qorvr {

// The views refer to string literals, so they stay valid for the whole run and a caller may keep
// them.
std::string_view message(Error error)
{
    // There is no default label, so a compiler can warn when a new enumerator lacks its message. A
    // value outside the enumeration falls through to the last return.
    switch (error) {
    case Error::no_broker: return "no broker answers at the broker port";
    case Error::not_declared: return "the broker did not take the daemon's declaration";
    case Error::unknown_device: return "no device of that name is listed";
    case Error::unknown_kind: return "the device has no kind of that name and number";
    case Error::wrong_thread: return "called off the thread the object belongs to";
    case Error::no_host: return "the host is gone";
    case Error::wrong_count: return "the values do not match the kind's counts";
    case Error::bad_argument: return "a name or a count the protocol cannot carry";
    case Error::not_streaming: return "no host is streaming from the daemon";
    case Error::queue_full: return "the send queue is full: the record was dropped";
    case Error::already_started: return "the daemon runs already";
    case Error::not_started: return "the daemon is not running";
    case Error::start_failed: return "the daemon's loop thread could not start";
    }
    return "unknown error";
}

namespace detail {

void fail_on_error_access(Error error)
{
    const std::string_view text = message(error);
    // A string_view promises no terminating zero, hence the explicit length in the format.
    std::fprintf(stderr, "qorvr: value() of a failed result: %.*s\n", static_cast<int>(text.size()), text.data());
    // There is no value to hand back, so the process ends here and the caller never continues.
    std::abort();
}

void fail_on_value_access()
{
    // The opposite misuse: the result succeeded, so there is no error whose message could be
    // printed.
    std::fprintf(stderr, "qorvr: error() of a result that holds a value\n");
    std::abort();
}

} // namespace detail
} // namespace qorvr
