#include "tests/relay/proxy_fixture.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace pluvara::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string base64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out += a[(val >> bits) & 0x3F];
      bits -= 6;
    }
  }
  if (bits > -6) out += a[((val << 8) >> (bits + 8)) & 0x3F];
  while (out.size() % 4) out += '=';
  return out;
}

void wake(int port) {
  try {
    net::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
  } catch (const std::exception&) {
  }
}

void pass(tcp::socket& from, tcp::socket& to) {
  char buf[16384];
  boost::system::error_code ec;
  for (;;) {
    std::size_t n = from.read_some(net::buffer(buf), ec);
    if (n > 0) net::write(to, net::buffer(buf, n), ec);
    if (ec) break;
  }
  to.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

FixtureProxy::FixtureProxy(Kind kind, std::string user, std::string pass)
    : kind_(kind),
      user_(std::move(user)),
      pass_(std::move(pass)),
      acceptor_(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FixtureProxy::~FixtureProxy() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake(port_);
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (auto& s : sockets_) {
      boost::system::error_code ec;
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::vector<std::string> FixtureProxy::served() {
  std::lock_guard lock(mu_);
  return served_;
}

int FixtureProxy::refused() {
  std::lock_guard lock(mu_);
  return refused_;
}

std::shared_ptr<tcp::socket> FixtureProxy::track(std::shared_ptr<tcp::socket> s) {
  std::lock_guard lock(mu_);
  sockets_.push_back(s);
  return s;
}

void FixtureProxy::acceptLoop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (ec) continue;
    sockets_.push_back(socket);
    workers_.emplace_back([this, socket] { handle(socket); });
  }
}

void FixtureProxy::handle(std::shared_ptr<tcp::socket> s) {
  boost::system::error_code ec;
  switch (kind_) {
    case Kind::Http:
      httpProxy(s);
      break;
    case Kind::Socks5:
      socksProxy(s);
      break;
    case Kind::Garbage: {
      char buf[512];
      (void)s->read_some(net::buffer(buf), ec);
      net::write(*s, net::buffer(std::string("SSH-2.0-OpenSSH_9.2\r\nPROTOCOL MISMATCH\r\n\r\n")),
                 ec);
      break;
    }
    case Kind::Silent: {
      // Reads and never answers, until the test ends.
      char buf[512];
      while (!ec) (void)s->read_some(net::buffer(buf), ec);
      break;
    }
  }
  s->shutdown(tcp::socket::shutdown_both, ec);
}

void FixtureProxy::httpProxy(std::shared_ptr<tcp::socket> s) {
  boost::system::error_code ec;
  net::streambuf in;
  std::size_t n = net::read_until(*s, in, "\r\n\r\n", ec);
  if (ec) return;
  std::string all(net::buffers_begin(in.data()), net::buffers_end(in.data()));
  std::string head = all.substr(0, n);
  std::string rest = all.substr(n);
  const std::string wanted = "Proxy-Authorization: Basic " + base64(user_ + ":" + pass_) + "\r\n";
  if (!user_.empty() && head.find(wanted) == std::string::npos) {
    {
      std::lock_guard lock(mu_);
      ++refused_;
    }
    net::write(*s,
               net::buffer(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                       "Proxy-Authenticate: Basic realm=\"fixture\"\r\n"
                                       "Content-Length: 0\r\nConnection: close\r\n\r\n")),
               ec);
    return;
  }
  std::string line = head.substr(0, head.find("\r\n"));
  std::string method = line.substr(0, line.find(' '));
  std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
  if (method == "CONNECT") {
    auto colon = target.rfind(':');
    {
      std::lock_guard lock(mu_);
      served_.push_back("connect " + target);
    }
    splice(s, std::stoi(target.substr(colon + 1)), rest,
           "HTTP/1.1 200 Connection established\r\n\r\n");
    return;
  }
  // "http://host[:port]/path": the site gets the origin form.
  std::string afterScheme = target.substr(target.find("://") + 3);
  std::string authority = afterScheme.substr(0, afterScheme.find('/'));
  std::string path = afterScheme.substr(authority.size());
  if (path.empty()) path = "/";
  int port = 80;
  if (auto colon = authority.rfind(':'); colon != std::string::npos)
    port = std::stoi(authority.substr(colon + 1));
  else
    authority += ":80";
  {
    std::lock_guard lock(mu_);
    served_.push_back("get " + authority);
  }
  std::string forwarded =
      method + " " + path + line.substr(line.rfind(' ')) + "\r\n" + head.substr(line.size() + 2);
  splice(s, port, forwarded + rest, "");
}

void FixtureProxy::socksProxy(std::shared_ptr<tcp::socket> s) {
  boost::system::error_code ec;
  unsigned char hello[2];
  if (net::read(*s, net::buffer(hello), ec) != 2 || hello[0] != 5) return;
  std::string methods(hello[1], '\0');
  net::read(*s, net::buffer(methods), ec);
  if (ec) return;
  const bool wantLogin = !user_.empty();
  const char method = wantLogin ? 2 : 0;
  if (methods.find(method) == std::string::npos) {
    net::write(*s, net::buffer("\x05\xFF", 2), ec);
    return;
  }
  char choice[2] = {5, method};
  net::write(*s, net::buffer(choice, 2), ec);
  if (wantLogin) {
    unsigned char ver_ulen[2];
    net::read(*s, net::buffer(ver_ulen), ec);
    std::string user(ver_ulen[1], '\0');
    net::read(*s, net::buffer(user), ec);
    unsigned char plen = 0;
    net::read(*s, net::buffer(&plen, 1), ec);
    std::string pass(plen, '\0');
    net::read(*s, net::buffer(pass), ec);
    if (ec) return;
    const bool ok = ver_ulen[0] == 1 && user == user_ && pass == pass_;
    if (!ok) {
      std::lock_guard lock(mu_);
      ++refused_;
    }
    char verdict[2] = {1, ok ? char(0) : char(1)};
    net::write(*s, net::buffer(verdict, 2), ec);
    if (!ok) return;
  }
  unsigned char req[4];
  if (net::read(*s, net::buffer(req), ec) != 4 || req[0] != 5 || req[1] != 1) return;
  std::string name;
  if (req[3] == 1) {
    unsigned char a[4];
    net::read(*s, net::buffer(a), ec);
    name = "ipv4 " + net::ip::address_v4({a[0], a[1], a[2], a[3]}).to_string();
  } else if (req[3] == 3) {
    unsigned char len = 0;
    net::read(*s, net::buffer(&len, 1), ec);
    std::string host(len, '\0');
    net::read(*s, net::buffer(host), ec);
    name = "domain " + host;
  } else if (req[3] == 4) {
    net::ip::address_v6::bytes_type a;
    net::read(*s, net::buffer(a), ec);
    name = "ipv6 " + net::ip::address_v6(a).to_string();
  } else {
    return;
  }
  unsigned char portBytes[2];
  net::read(*s, net::buffer(portBytes), ec);
  if (ec) return;
  const int port = portBytes[0] << 8 | portBytes[1];
  {
    std::lock_guard lock(mu_);
    served_.push_back(name + ":" + std::to_string(port));
  }
  splice(s, port, "", std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
}

void FixtureProxy::splice(std::shared_ptr<tcp::socket> client, int port, const std::string& first,
                          const std::string& reply) {
  auto site = track(std::make_shared<tcp::socket>(io_));
  boost::system::error_code ec;
  site->connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
                ec);
  if (ec) {
    const std::string down = kind_ == Kind::Socks5
                                 ? std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)
                                 : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    net::write(*client, net::buffer(down), ec);
    return;
  }
  if (!reply.empty()) net::write(*client, net::buffer(reply), ec);
  if (!first.empty()) net::write(*site, net::buffer(first), ec);
  std::thread back([&] { pass(*site, *client); });
  pass(*client, *site);
  back.join();
}

EchoServer::EchoServer() : acceptor_(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (ec) continue;
      sockets_.push_back(socket);
      workers_.emplace_back([socket] { pass(*socket, *socket); });
    }
  });
}

EchoServer::~EchoServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake(port_);
  acceptThread_.join();
  for (auto& s : sockets_) {
    boost::system::error_code ec;
    s->shutdown(tcp::socket::shutdown_both, ec);
  }
  for (auto& w : workers_) w.join();
}

}  // namespace pluvara::testing
