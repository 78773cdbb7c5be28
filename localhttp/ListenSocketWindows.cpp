#include "ListenSocket.h"

#include <winsock2.h>

namespace quill::httpserver {

// On Windows SO_REUSEADDR would let another local program bind the same port on a specific
// address (127.0.0.1 beside our wildcard socket) and receive the requests, passwords
// included. SO_EXCLUSIVEADDRUSE refuses every other bind to the port while ours is open.
void holdListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    using ExclusiveAddressUse =
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(ExclusiveAddressUse(true), ec);
}

} // namespace quill::httpserver
