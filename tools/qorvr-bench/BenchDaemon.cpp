// The bench's own daemon on a thread: one kind, records of a shape, counted or stamped.

#include "BenchDaemon.h"

#include "BenchRoad.h"
#include "QORSockets.h"
#include "QORUtilities.h"

#include <cstring>

namespace qorvrbench {

BenchDaemon::BenchDaemon(const RecordShape& shape, const std::string& name, float rate)
    : _shape(shape), _name(name), _stamps(std::strcmp(shape.key, kStampShape.key) == 0)
{
    SetName(name.c_str());
    // The road of the bench stays on loopback, as the raw baseline does.
    SetBrokerHost("localhost");
    SetMaxFrequency(rate);
}

BenchDaemon::~BenchDaemon()
{
    // The loop calls SendEvent: it must be over before this class goes.
    Stop();
}

int BenchDaemon::StartAndWaitForPort(int milliseconds, std::string* error)
{
    if (Start() != 1) {
        *error = "the bench daemon did not start";
        return -1;
    }
    long long deadline = QORGetCurrentMilliseconds() + milliseconds;
    while (GetOwnPort() <= 0) {
        if (QORGetCurrentMilliseconds() > deadline) {
            *error = "the bench daemon did not declare itself to the broker";
            return -1;
        }
        QORSleep(5);
    }
    return GetOwnPort();
}

bool BenchDaemon::StartAndWaitUntilListed(int milliseconds, std::string* error)
{
    if (StartAndWaitForPort(milliseconds, error) <= 0)
        return false;
    std::string host;
    int port = -1;
    if (!WaitForListedDaemon(_name, milliseconds, &host, &port)) {
        *error = "the broker did not list the bench daemon";
        return false;
    }
    return true;
}

void BenchDaemon::EnumerateEvents()
{
    QORSockets* socket = GetClientSocket();
    if (!socket)
        return;
    *socket << "EVENT" << "Bench" << _shape.integers << 0 << _shape.doubles;
    int reference = -1;
    *socket >> reference;
    *socket << "END_EVENT";
    socket->Flush();
    if (!socket->HasFailed())
        _reference = reference;
}

int BenchDaemon::SendEvent()
{
    QORSockets* socket = GetClientSocket();
    if (!socket)
        return 0;
    char answer[64];
    if (_reference < 0) {
        // No enumeration gave a reference: end the stream.
        *socket << -1;
        *socket >> answer;
        return 0;
    }
    ++_counter;
    *socket << _reference;
    if (_stamps) {
        QORTimeValue now{};
        QORGetCurrentTime(&now);
        *socket << now.seconds << now.subSeconds;
    } else {
        for (int i = 0; i < _shape.integers; ++i)
            *socket << _counter + i;
        for (int i = 0; i < _shape.doubles; ++i)
            *socket << _counter * 0.5 + i;
    }
    *socket >> answer;
    return std::strcmp(answer, "OK") == 0 ? 1 : 0;
}

} // namespace qorvrbench
