// qorvr::Subscription: the move-only handle whose end unsubscribes.
#include "HostCore.h"

namespace qorvr {

Subscription::Subscription(Subscription&& other) noexcept
    : _core(std::move(other._core)), _id(std::exchange(other._id, 0))
{
}

Subscription& Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        // Without this, the old subscription's id would be overwritten while still registered with
        // its host.
        reset();
        _core = std::move(other._core);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

void Subscription::reset()
{
    // Zeroing the id before the call makes a repeated or nested reset return early, so this handle
    // unsubscribes an id at most once.
    const int id = std::exchange(_id, 0);
    if (id == 0)
        return;
    if (std::shared_ptr<detail::HostCore> core = _core.lock())
        core->Unsubscribe(id);
    _core.reset();
}

} // namespace qorvr
