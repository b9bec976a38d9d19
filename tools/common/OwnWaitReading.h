#pragma once

namespace qorvrprogram {

// For a program that waits in a poll of its own on the host's wake
// descriptor and then processes events without waiting. On Windows that
// descriptor does not become readable for bytes of a stream the main loop
// reads itself, so such a program has its streams read by threads there
// (the environment's QORVRReading is overridden); on Linux nothing changes.
// Called in main before any host starts a stream.
void ReadStreamsOnThreadsForOwnWait();

} // namespace qorvrprogram
