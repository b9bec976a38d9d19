// The server's listening socket on Windows.

#include "WebListener.h"

#include "QORSocketConnector.h"

#include <boost/asio/ip/v6_only.hpp>

#include <cerrno>

boost::system::error_code PrepareWebListener(boost::asio::ip::tcp::acceptor& acceptor,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             boost::system::error_code& failure)
{
    // No SO_REUSEADDR: on Windows it would let a second listener take a port
    // in use, and a port that only closing connections hold is bound again
    // without it. An IPv6 listener takes IPv4 clients too, as Linux's does
    // by default; Windows makes it IPv6-only unless told.
    failure.clear();
    if (endpoint.address().is_v6())
        acceptor.set_option(boost::asio::ip::v6_only(false), failure);
    return failure;
}

std::string WebListenErrorText(const boost::system::error_code& failure)
{
    // Windows' own words are its language's, and they name Winsock's codes:
    // the errors a listen meets get Linux's words, as qorvr-broker's do.
    struct Known {
        int winsock;
        int posix;
    };
    static const Known kKnown[] = {
        {WSAEADDRINUSE, EADDRINUSE},
        {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
        {WSAEACCES, EACCES},
        {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    };
    if (failure.category() == boost::system::system_category())
        for (const Known& known : kKnown)
            if (failure.value() == known.winsock)
                return QORListenErrorText(known.posix);
    return failure.message();
}
