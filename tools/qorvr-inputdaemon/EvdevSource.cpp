// Reading a Linux input device through libevdev, SYN_DROPPED included.

#include "EvdevSource.h"

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Reads an evdev device through libevdev and offers it as an InputSource. Open acquires the device
// descriptor, the libevdev object and an eventfd, and the constructor takes them over and
// describes the controls once. Next reads without blocking and polls both descriptors when nothing
// is queued. After lost events it drains libevdev's sync events and returns kDropped, and
// DeviceValue then gives the caught-up state. Interrupt writes to the eventfd to end a wait from
// another thread.
constexpr int kDescribedTypes[] = {EV_KEY, EV_REL, EV_ABS, EV_SW, EV_FF, EV_LED};

InputDescription DescribeDevice(const libevdev* device)
{
    InputDescription description;
    const char* name = libevdev_get_name(device);
    description.name = name ? name : "";
    description.bustype = libevdev_get_id_bustype(device);
    description.vendor = libevdev_get_id_vendor(device);
    description.product = libevdev_get_id_product(device);
    description.version = libevdev_get_id_version(device);
    for (int type : kDescribedTypes) {
        if (!libevdev_has_event_type(device, type))
            continue;
        // The maximum is itself a valid code, hence the inclusive comparison.
        for (int code = 0; code <= libevdev_event_type_get_max(type); ++code) {
            if (!libevdev_has_event_code(device, type, code))
                continue;
            InputControl control{type, code, 0, 0, 0};
            if (type == EV_ABS) {
                const input_absinfo* info = libevdev_get_abs_info(device, code);
                control.minimum = info ? info->minimum : 0;
                control.maximum = info ? info->maximum : 0;
            }
            // Only these types have a value to start from here; the others keep 0.
            if (type == EV_KEY || type == EV_ABS || type == EV_SW)
                control.value = libevdev_get_event_value(device, type, code);
            description.controls.push_back(control);
        }
    }
    return description;
}

std::string GroupOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return "";
    char buffer[1024];
    group entry {};
    group* found = nullptr;
    // getgrgid_r returns 0 with a null result when the group has no entry, so both are tested, and
    // the number then stands in for the name.
    if (getgrgid_r(status.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return std::to_string(status.st_gid);
    return found->gr_name;
}

} // namespace

std::string EvdevSource::OpenFailureMessage(const std::string& path, int error)
{
    std::string message = "cannot open " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        std::string group = GroupOf(path);
        if (!group.empty())
            message += ". It belongs to the group '" + group + "': add your user to it (sudo usermod -aG " + group +
                       " $USER, then log in again)";
        message += ", or give access with a udev rule (see docs/input-devices.md)";
    }
    return message;
}

EvdevSource::UniqueFd::~UniqueFd()
{
    // A failed open or eventfd leaves -1 here, which must not be closed.
    if (_fd >= 0)
        ::close(_fd);
}

void EvdevSource::DeviceDeleter::operator()(libevdev* device) const
{
    libevdev_free(device);
}

std::unique_ptr<EvdevSource> EvdevSource::Open(const std::string& path, std::string* error, int* openError)
{
    // Next relies on O_NONBLOCK: an empty queue must give -EAGAIN so that it gets to its own poll
    // with a timeout.
    auto fd = std::make_unique<UniqueFd>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // errno is saved now because later calls may overwrite it; 0 records that the file did open,
    // even if libevdev refuses it afterwards.
    int opened = fd->Get() < 0 ? errno : 0;
    if (openError)
        *openError = opened;
    if (opened != 0) {
        *error = OpenFailureMessage(path, opened);
        return nullptr;
    }
    libevdev* made = nullptr;
    int result = libevdev_new_from_fd(fd->Get(), &made);
    // Ownership is taken before the result is checked, so each return below frees the device; a
    // pointer still null is not passed to the deleter.
    UniqueDevice device(made);
    // libevdev returns a negative errno, so the sign is turned for strerror.
    if (result < 0) {
        *error = path + " is not an input device libevdev can read: " + std::strerror(-result);
        return nullptr;
    }
    auto wakeFd = std::make_unique<UniqueFd>(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (wakeFd->Get() < 0) {
        *error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<EvdevSource>(new EvdevSource(std::move(fd), std::move(wakeFd), std::move(device)));
}

// Members are initialised in the order the class declares them, so _device must stay before
// _description, which is read from it. Destruction runs the other way and frees the libevdev
// object before its descriptor closes.
EvdevSource::EvdevSource(std::unique_ptr<UniqueFd> fd, std::unique_ptr<UniqueFd> wakeFd, UniqueDevice device)
    : _fd(std::move(fd)), _wakeFd(std::move(wakeFd)), _device(std::move(device)),
      _description(DescribeDevice(_device.get()))
{
}

// libevdev hands over the state's changes as sync events; the daemon
// compares the whole state afterwards, so they are only drained here.
InputSource::Read EvdevSource::Synchronise()
{
    input_event raw{};
    int result = LIBEVDEV_READ_STATUS_SYNC;
    while (result == LIBEVDEV_READ_STATUS_SYNC)
        result = libevdev_next_event(_device.get(), LIBEVDEV_READ_FLAG_SYNC, &raw);
    // -EAGAIN marks the end of the sync events, after which libevdev's state is current and the
    // caller can compare it. Any other result means that the device can no longer be read.
    return result == -EAGAIN ? Read::kDropped : Read::kGone;
}

bool EvdevSource::WaitReadable(int timeoutMs)
{
    pollfd fds[2] = {{_fd->Get(), POLLIN, 0}, {_wakeFd->Get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeoutMs);
    // A timeout or a signal (EINTR) counts as nothing to read. Other poll errors return true, so
    // that the next read finds out what is wrong.
    if (ready <= 0)
        return ready < 0 && errno != EINTR;
    // The wake-up is looked at first, so Interrupt wins even when the device is readable too.
    // Reading the eventfd sets its counter back to 0; otherwise every later poll would return at
    // once.
    if (fds[1].revents) {
        std::uint64_t count = 0;
        ssize_t ignored = ::read(_wakeFd->Get(), &count, sizeof count);
        (void)ignored;
        return false;
    }
    return true;
}

InputSource::Read EvdevSource::Next(InputEvent* event, int timeoutMs)
{
    // Allows one wait per call: read, poll, read again. If that second read finds nothing, the
    // result is kIdle instead of another full timeout.
    bool waited = false;
    for (;;) {
        input_event raw{};
        // The read comes before the poll because libevdev may hold events in its own queue, which
        // poll on the descriptor cannot see.
        int result = libevdev_next_event(_device.get(), LIBEVDEV_READ_FLAG_NORMAL, &raw);
        if (result == LIBEVDEV_READ_STATUS_SUCCESS) {
            *event = {raw.type, raw.code, raw.value};
            return Read::kEvent;
        }
        if (result == LIBEVDEV_READ_STATUS_SYNC)
            return Synchronise();
        if (result != -EAGAIN)
            return Read::kGone; // -ENODEV: unplugged or access revoked
        if (waited || !WaitReadable(timeoutMs))
            return Read::kIdle;
        waited = true;
    }
}

int EvdevSource::DeviceValue(int type, int code) const
{
    return libevdev_get_event_value(_device.get(), type, code);
}

void EvdevSource::Interrupt()
{
    // The counter stays raised until WaitReadable reads it, so an Interrupt that comes before the
    // poll still ends it. Several calls before that read make one wake-up.
    std::uint64_t one = 1;
    ssize_t ignored = ::write(_wakeFd->Get(), &one, sizeof one);
    (void)ignored;
}
