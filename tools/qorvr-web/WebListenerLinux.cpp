// The server's listening socket on Linux.

#include "WebListener.h"

boost::system::error_code PrepareWebListener(boost::asio::ip::tcp::acceptor& acceptor,
                                             const boost::asio::ip::tcp::endpoint&, boost::system::error_code& failure)
{
    // A port that only connections on their way out still hold is bound again.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), failure);
    return failure;
}

std::string WebListenErrorText(const boost::system::error_code& failure)
{
    return failure.message();
}
