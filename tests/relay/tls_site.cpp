#include "tests/relay/tls_site.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>

namespace pluvara::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

struct TlsSite::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
  std::string page;
  std::mutex mu;
  bool stopping = false;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> workers;
  std::thread acceptThread;

  void serve(std::shared_ptr<tcp::socket> socket) {
    boost::system::error_code ec;
    ssl::stream<tcp::socket&> stream(*socket, tls);
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    net::streambuf in;
    net::read_until(stream, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    net::write(stream, net::buffer(answer), ec);
    stream.shutdown(ec);
  }
};

TlsSite::TlsSite(const std::filesystem::path& dir, std::string page) : impl_(new Impl) {
  impl_->page = std::move(page);
  port_ = impl_->acceptor.local_endpoint().port();
  const auto key = dir / "site.key";
  const auto cert = dir / "site.crt";
  std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=secure.test -keyout '" +
      key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return;
  boost::system::error_code ec;
  impl_->tls.use_certificate_chain_file(cert.string(), ec);
  if (!ec) impl_->tls.use_private_key_file(key.string(), ssl::context::pem, ec);
  if (ec) return;
  ready_ = true;
  impl_->acceptThread = std::thread([impl = impl_.get()] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(impl->io);
      boost::system::error_code e;
      impl->acceptor.accept(*socket, e);
      std::lock_guard lock(impl->mu);
      if (impl->stopping) return;
      if (e) continue;
      impl->sockets.push_back(socket);
      impl->workers.emplace_back([impl, socket] { impl->serve(socket); });
    }
  });
}

TlsSite::~TlsSite() {
  if (!impl_->acceptThread.joinable()) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  try {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
  } catch (const std::exception&) {
  }
  impl_->acceptThread.join();
  for (auto& s : impl_->sockets) {
    boost::system::error_code ec;
    s->shutdown(tcp::socket::shutdown_both, ec);
  }
  for (auto& w : impl_->workers) w.join();
}

}  // namespace pluvara::testing
