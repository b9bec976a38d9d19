#pragma once

// What differs between Linux and Windows in the server's listening socket:
// its options before the bind, and the words for a failure to listen
// (WebListenerLinux.cpp, WebListenerWindows.cpp).

#include <utility> // before Boost 1.74's asio, which uses std::exchange without it

#include <boost/asio/ip/tcp.hpp>

#include <string>

// Sets the options of the opened acceptor for the endpoint it is to bind;
// failure is the error of the first that failed, or none, and is returned
// (as Asio's calls do).
boost::system::error_code PrepareWebListener(boost::asio::ip::tcp::acceptor& acceptor,
                                             const boost::asio::ip::tcp::endpoint& endpoint,
                                             boost::system::error_code& failure);
// The failure of an open, bind or listen as Linux words it.
std::string WebListenErrorText(const boost::system::error_code& failure);
