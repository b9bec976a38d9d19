// The stream extensions a daemon offers, asked on a connection of its own.
#pragma once

// The feature query: the host writes "ORVIX", "FEATURES" and shuts its write
// side down; a daemon that knows the question lists its features between
// "FEATURES" and "END_FEATURES", one that does not reads an unknown command,
// sees the end of the stream at once and closes. Either way no time-out is
// paid; a daemon that does not answer within the wait counts as classic.
class QORDaemonFeatures {
public:
    enum Features { Unknown = -1, Classic = 0, Pipeline = 1 };

    // Classic or Pipeline; Classic also when the daemon cannot be reached
    // (its stream then fails as a classic one would).
    [[nodiscard]] static int Query(int port, const char* host, int waitMs);
    // How long a host waits for the answer: short, since a daemon busy with
    // another client answers only when that one is done.
    static int AnswerWaitMs();
};
