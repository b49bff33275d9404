// The proxy relay: 100 MiB fetched through the relay and the upstream against the same fetch
// through the upstream directly, the added latency of a small request, and the relay program's
// memory with 100 idle connections. The upstream is the test fixture's, the relay the installed
// program started as the browser manager starts it.

#include <unistd.h>
#include <algorithm>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/browser/relay_launch.hpp"
#include "internal/platform/http_fetch.hpp"
#include "internal/platform/process.hpp"
#include "tests/relay/proxy_fixture.hpp"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using pluvara::testing::EchoServer;
using pluvara::testing::FixtureProxy;

constexpr std::int64_t kBig = 100LL * 1024 * 1024;

// Answers "/big" with 100 MiB and anything else with two bytes, one request per connection.
class BlobSite {
 public:
  BlobSite() : acceptor_(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        std::thread(&BlobSite::serve, std::move(s)).detach();
      }
    });
  }
  ~BlobSite() {
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket s(io_);
    s.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  static void serve(tcp::socket s) {
    boost::system::error_code ec;
    net::streambuf in;
    net::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(net::buffers_begin(in.data()), net::buffers_end(in.data()));
    const bool big = head.find(" /big ") != std::string::npos;
    const std::int64_t size = big ? kBig : 2;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                         "\r\nConnection: close\r\n\r\n";
    net::write(s, net::buffer(answer), ec);
    static const std::string chunk(1 << 20, 'x');
    for (std::int64_t left = size; left > 0 && !ec;) {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size()));
      net::write(s, net::buffer(chunk.data(), n), ec);
      left -= static_cast<std::int64_t>(n);
    }
    s.shutdown(tcp::socket::shutdown_send, ec);
    char drain[256];
    while (!ec) (void)s.read_some(net::buffer(drain), ec);
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// One more loopback hop in front of the upstream and nothing else, in a process of its own as the
// relay is: a thread per direction copying through a 128 KiB buffer, as a generic port forwarder
// does. Fetched through, it shows what any local hop costs on this machine, the floor under the
// relay's own figure. This program runs it when started as "bench_relay --bare-hop PORT"; it
// prints the port it listens on and serves until it is killed.
void copyOneWay(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::vector<char> buf(128 * 1024);
  boost::system::error_code ec;
  for (;;) {
    std::size_t n = from->read_some(net::buffer(buf), ec);
    if (n > 0) net::write(*to, net::buffer(buf.data(), n), ec);
    if (ec) break;
  }
  to->shutdown(tcp::socket::shutdown_send, ec);
}

int serveBareHop(int to) {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  std::printf("%d\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  for (;;) {
    auto in = std::make_shared<tcp::socket>(io);
    auto out = std::make_shared<tcp::socket>(io);
    boost::system::error_code ec;
    acceptor.accept(*in, ec);
    if (!ec)
      out->connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(to)),
                   ec);
    if (ec) continue;
    std::thread(copyOneWay, in, out).detach();
    std::thread(copyOneWay, out, in).detach();
  }
}

// The bare hop as a process of its own; gone with the object. Null when it did not start.
struct BareHop {
  std::shared_ptr<pluvara::platform::Process> process;
  int port = 0;
  ~BareHop() {
    if (process) process->kill();
  }
};

std::unique_ptr<BareHop> startBareHop(int to) {
  pluvara::platform::ProcessSpec spec;
  spec.exe = std::filesystem::read_symlink("/proc/self/exe");
  spec.args = {"--bare-hop", std::to_string(to)};
  spec.env = pluvara::platform::currentEnvironment();
  spec.channel = true;
  auto started = pluvara::platform::Process::start(spec);
  if (!started) return nullptr;
  auto hop = std::make_unique<BareHop>();
  hop->process = std::move(*started);
  auto line = hop->process->receiveLine(std::chrono::seconds(5));
  if (!line) return nullptr;
  hop->port = std::atoi(line->c_str());
  return hop->port > 0 ? std::move(hop) : nullptr;
}

// Seconds for one GET through the proxy; negative on failure.
double fetch(const std::string& proxy, const std::string& url, std::int64_t expected) {
  pluvara::platform::FetchOptions o;
  o.proxy = proxy;
  o.timeout = std::chrono::seconds(120);
  o.stallTimeout = std::chrono::milliseconds(0);
  std::int64_t got = 0;
  const auto start = Clock::now();
  auto r = pluvara::platform::fetchToSink(url, o, [&](const char*, std::size_t n) {
    got += static_cast<std::int64_t>(n);
    return pluvara::Status{};
  });
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r || got != expected) {
    std::fprintf(stderr, "fetch through %s failed: %s\n", proxy.c_str(),
                 r ? "short body" : r.error().detail.c_str());
    return -1;
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rss and Pss of a process in KiB, from smaps_rollup.
std::pair<long, long> memoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0, rss = 0, pss = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> value)) continue;
    if (key == "Rss:") rss = value;
    if (key == "Pss:") pss = value;
  }
  return {rss, pss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--bare-hop") return serveBareHop(std::atoi(argv[2]));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  BlobSite site;
  EchoServer echo;
  std::printf("%-58s %12s %12s %7s %7s\n", "figure", "ours", "baseline", "ratio", "target");

  for (auto kind : {FixtureProxy::Kind::Http, FixtureProxy::Kind::Socks5}) {
    const bool socks = kind == FixtureProxy::Kind::Socks5;
    FixtureProxy upstream(kind, "alice", "pw");
    const std::string type = socks ? "socks5" : "http";
    auto relay = pluvara::browser::RelayLaunch::start(
        PLUVARA_RELAY_PATH, {type, "127.0.0.1", upstream.port(), "alice", "pw"},
        std::chrono::seconds(5));
    if (!relay || !relay->bind(::getpid())) {
      std::fprintf(stderr, "the relay did not start\n");
      return 1;
    }
    const std::string direct = (socks ? "socks5h://" : "http://") +
                               std::string("alice:pw@127.0.0.1:") + std::to_string(upstream.port());
    const std::string through = "http://127.0.0.1:" + std::to_string(relay->port());
    auto hop = startBareHop(upstream.port());
    if (!hop) {
      std::fprintf(stderr, "the bare hop did not start\n");
      return 1;
    }
    const std::string overHop = (socks ? "socks5h://" : "http://") +
                                std::string("alice:pw@127.0.0.1:") + std::to_string(hop->port);
    const std::string host = "http://blob.test:" + std::to_string(site.port());

    // Alternating, so all three see the same machine; the best of five each.
    std::vector<double> viaRelay, viaUpstream, viaHop;
    for (int i = 0; i < 5; ++i) {
      viaUpstream.push_back(fetch(direct, host + "/big", kBig));
      viaRelay.push_back(fetch(through, host + "/big", kBig));
      viaHop.push_back(fetch(overHop, host + "/big", kBig));
    }
    const double ours = *std::min_element(viaRelay.begin(), viaRelay.end());
    const double base = *std::min_element(viaUpstream.begin(), viaUpstream.end());
    const double bare = *std::min_element(viaHop.begin(), viaHop.end());
    if (ours < 0 || base < 0 || bare < 0) return 1;
    std::printf("%-58s %9.0f ms %9.0f ms %7.2f %7s\n",
                (type + " upstream: 100 MiB, relay + upstream vs upstream").c_str(), ours * 1000,
                base * 1000, ours / base, "<= 1.10");
    std::printf("%-58s %7.0f MiB/s %7.0f MiB/s %7s %7s\n", "  throughput", 100 / ours, 100 / base,
                "", "-");
    std::printf("%-58s %9.0f ms %9.0f ms %7.2f %7s\n",
                "  a bare forwarding process instead of the relay", bare * 1000, base * 1000,
                bare / base, "-");

    std::vector<double> smallRelay, smallUpstream;
    for (int i = 0; i < 300; ++i) {
      smallUpstream.push_back(fetch(direct, host + "/small", 2));
      smallRelay.push_back(fetch(through, host + "/small", 2));
    }
    const double mRelay = median(smallRelay) * 1000;
    const double mUpstream = median(smallUpstream) * 1000;
    std::printf("%-58s %9.3f ms %9.3f ms %7.2f %7s\n",
                (type + " upstream: small request, median of 300").c_str(), mRelay, mUpstream,
                mRelay / mUpstream, "-");
    std::printf("%-58s %9.3f ms %12s %7s %7s\n", "  added by the relay", mRelay - mUpstream, "", "",
                "<= 1 ms");

    if (!socks) {
      auto [rssIdle, pssIdle] = memoryOf(relay->pid());
      net::io_context io;  // before the sockets, which must go first
      std::vector<std::unique_ptr<tcp::socket>> held;
      const std::string connect =
          "CONNECT idle.test:" + std::to_string(echo.port()) + " HTTP/1.1\r\n\r\n";
      for (int i = 0; i < 100; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        boost::system::error_code ec;
        s->connect(tcp::endpoint(net::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(relay->port())),
                   ec);
        net::write(*s, net::buffer(connect), ec);
        net::streambuf in;
        net::read_until(*s, in, "\r\n\r\n", ec);
        if (ec) {
          std::fprintf(stderr, "tunnel %d failed: %s\n", i, ec.message().c_str());
          return 1;
        }
        held.push_back(std::move(s));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      auto [rss, pss] = memoryOf(relay->pid());
      std::printf("%-58s %8.1f MiB %8.1f MiB %7s %7s\n", "relay RSS, 100 idle tunnels vs none",
                  rss / 1024.0, rssIdle / 1024.0, "", "-");
      std::printf("%-58s %8.1f MiB %8.1f MiB %7s %7s\n", "relay PSS, 100 idle tunnels vs none",
                  pss / 1024.0, pssIdle / 1024.0, "", "-");
    }
  }
  return 0;
}
