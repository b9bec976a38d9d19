#pragma once

// A Linux input device (/dev/input/eventN) read through libevdev.

#include "InputSource.h"

#include <memory>
#include <string>

struct libevdev;

class EvdevSource : public InputSource {
public:
    // Null with a message when the device cannot be opened; for a lack of
    // permission the message says which group or udev rule gives access.
    // *openError is open(2)'s errno then (0 when the file opened but is no
    // input device).
    static std::unique_ptr<EvdevSource> Open(const std::string& path, std::string* error, int* openError = nullptr);
    // The message for a device that open(2) refused with that errno.
    static std::string OpenFailureMessage(const std::string& path, int error);

    const InputDescription& Description() const override { return _description; }
    Read Next(InputEvent* event, int timeoutMs) override;
    int DeviceValue(int type, int code) const override;
    void Interrupt() override;

private:
    // Closes the descriptor it holds.
    class UniqueFd {
    public:
        explicit UniqueFd(int fd) : _fd(fd) {}
        ~UniqueFd();
        UniqueFd(const UniqueFd&) = delete;
        UniqueFd& operator=(const UniqueFd&) = delete;
        int Get() const { return _fd; }

    private:
        int _fd;
    };
    struct DeviceDeleter {
        void operator()(libevdev* device) const;
    };
    using UniqueDevice = std::unique_ptr<libevdev, DeviceDeleter>;

    EvdevSource(std::unique_ptr<UniqueFd> fd, std::unique_ptr<UniqueFd> wakeFd, UniqueDevice device);
    Read Synchronise();
    // Waits for the device or Interrupt: false when only the time ran out or
    // Interrupt came, else true (readable or gone; the next read tells).
    bool WaitReadable(int timeoutMs);

    std::unique_ptr<UniqueFd> _fd;
    std::unique_ptr<UniqueFd> _wakeFd;
    UniqueDevice _device;
    InputDescription _description;
};
