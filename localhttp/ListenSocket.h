#pragma once
// How the listening socket holds its port, the one part of the listener that differs by
// platform (ListenSocketPosix.cpp, ListenSocketWindows.cpp). Called between open and bind.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace quill::httpserver {

void holdListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

} // namespace quill::httpserver
