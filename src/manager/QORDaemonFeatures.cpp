// The feature query of a daemon, read with a deadline.
#include "QORDaemonFeatures.h"

#include "QORRecordReader.h"
#include "QORSharedToken.h"
#include "QORSockets.h"
#include "QORUtilities.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kAnswerWaitMs = 500;
// Feature words are short; a longer one is not one we know.
constexpr size_t kFeatureWordSize = 64;

// Reads the answer's words as they come: 1 once "END_FEATURES" is read with
// PIPELINE among the words, 0 when it ends without it, -1 while more must come.
class AnswerReader {
public:
    int Take(QORSockets& socket)
    {
        for (;;) {
            size_t count = 0;
            const unsigned char* bytes = socket.PeekBuffered(&count);
            size_t used = 0;
            char word[kFeatureWordSize];
            const QORRecordReader::Result result =
                QORRecordReader::TakeString(bytes, count, &used, word, sizeof word);
            socket.ConsumeBuffered(used);
            if (result == QORRecordReader::NeedMore)
                return -1;
            if (result != QORRecordReader::RecordTaken)
                return 0;
            const int outcome = TakeWord(word);
            if (outcome >= 0)
                return outcome;
        }
    }

private:
    int TakeWord(const char* word)
    {
        if (!_opened) {
            _opened = std::strcmp(word, "FEATURES") == 0;
            return _opened ? -1 : 0;
        }
        if (std::strcmp(word, "END_FEATURES") == 0)
            return _pipeline ? 1 : 0;
        _pipeline = _pipeline || std::strcmp(word, "PIPELINE") == 0;
        return -1;
    }

    bool _opened = false;
    bool _pipeline = false;
};

} // namespace

int QORDaemonFeatures::AnswerWaitMs()
{
    const int ioTimeoutMs = QORSockets::GetIOTimeout();
    return ioTimeoutMs > 0 ? std::min(ioTimeoutMs, kAnswerWaitMs) : kAnswerWaitMs;
}

int QORDaemonFeatures::Query(int port, const char* host, int waitMs)
{
    QORSockets socket(-1, nullptr);
    if (QORSharedToken::ConnectAndProve(socket, port, host) != 0)
        return Classic;
    socket.SetOptions(0);
    socket << "ORVIX";
    socket << "FEATURES";
    if (socket.ShutdownWrite() != 0)
        return Classic;
    AnswerReader answer;
    const long long deadlineMs = QORGetCurrentMilliseconds() + waitMs;
    for (;;) {
        const long long leftMs = deadlineMs - QORGetCurrentMilliseconds();
        if (leftMs <= 0 || socket.ReceiveAvailable(static_cast<int>(leftMs)) != QORSockets::kReady)
            return Classic;
        const int outcome = answer.Take(socket);
        if (outcome >= 0)
            return outcome == 1 ? Pipeline : Classic;
    }
}
