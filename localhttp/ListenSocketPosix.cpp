#include "ListenSocket.h"

namespace quill::httpserver {

// SO_REUSEADDR lets a restart bind while the last run's connections linger in TIME_WAIT; on
// Linux it never lets another socket listen on the port beside ours.
void holdListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

} // namespace quill::httpserver
