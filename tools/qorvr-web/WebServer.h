#pragma once

// The HTTP and WebSocket server of qorvr-web: serves the page's files and
// streams the batches to every page, on a thread of its own.

#include "PageFiles.h"

#include <atomic>
#include <memory>
#include <string>

// The host's main loop hands batches over with Publish, which never waits
// for a page. Each page has one batch in flight and a few waiting, bounded
// in count and bytes: a page (or a server thread) that falls behind for a
// moment loses nothing, one that stays behind skips the oldest waiting
// batches, whatever the page does. Requests and messages from
// pages are bounded (sizes, count of connections, time-outs) and answered
// with an HTTP error or a close; nothing a page sends can stop the server.
class WebServer {
public:
    struct Limits {
        int maxPages = 16;                  // WebSocket connections at once
        int maxConnections = 64;            // HTTP connections at once, pages included
        unsigned headerBytes = 8192;        // an HTTP request's header
        unsigned bodyBytes = 1024;          // an HTTP request's body
        unsigned messageBytes = 4096;       // a message from a page
        int requestTimeoutMs = 10000;       // to read a whole HTTP request
        int stalledPageTimeoutMs = 10000;   // a page that takes no batch for that long is dropped
        int waitingBatches = 8;             // per page, behind the one in flight (about 0.25 s)
        size_t waitingBytes = 1 << 20;      // per page, the newest batch always kept
    };

    WebServer(PageFiles files, Limits limits);
    ~WebServer(); // stops and joins the server thread
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on the numeric address (IPv4 or IPv6) and port (0: any free
    // one). False with a message when it cannot.
    bool Listen(const std::string& address, int port, std::string* error);
    // The port listened on, once Listen succeeded.
    int Port() const;
    // Starts the server thread; Stop (or the destructor) ends it.
    void Start();
    void Stop();

    // The newest batch for every page; any thread, never blocks on a page.
    void Publish(const std::string& batch);
    // True once each time a page asked for the devices to be listed again.
    bool TakeRebuildRequest();
    // Pages connected now (any thread).
    int PageCount() const;
    // Batches a page skipped because it had not taken the previous ones in time.
    long long SkippedBatches() const;

    // The server's insides, shared with its sessions (WebServer.cpp).
    struct State;

private:
    std::shared_ptr<State> _state;
};
