#include "internal/platform/cdp.hpp"

#include "internal/platform/cdp_message.hpp"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace pluvara::platform::cdp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using json = nlohmann::json;

struct Connection::Impl {
  explicit Impl(std::chrono::milliseconds b) : bound(b) {}

  net::io_context io;
  tcp::resolver resolver{net::make_strand(io)};
  websocket::stream<beast::tcp_stream> ws{resolver.get_executor()};
  beast::flat_buffer buffer;
  std::deque<std::string> outbox;  // touched on the strand only
  bool writing = false;
  std::thread thread;
  std::chrono::milliseconds bound;
  std::atomic<std::int64_t> nextId{0};

  struct Pending {
    std::promise<Result<json>> answer;
  };
  mutable std::mutex mu;  // pending, events, ended
  std::condition_variable eventCv;
  std::map<std::int64_t, std::shared_ptr<Pending>> pending;
  std::deque<Event> events;
  bool ended = false;

  std::promise<Status> opened;
  WsAddress address;

  void start() {
    resolver.async_resolve(address.host, address.port,
                           [this](beast::error_code ec, tcp::resolver::results_type results) {
                             if (ec) return openFailed("resolve", ec);
                             beast::get_lowest_layer(ws).expires_after(bound);
                             beast::get_lowest_layer(ws).async_connect(
                                 results, [this](beast::error_code ec, const tcp::endpoint&) {
                                   if (ec) return openFailed("connect", ec);
                                   handshake();
                                 });
                           });
  }

  void handshake() {
    std::string host = address.host + ":" + address.port;
    ws.async_handshake(host, address.target, [this](beast::error_code ec) {
      if (ec) return openFailed("handshake", ec);
      beast::get_lowest_layer(ws).expires_never();
      ws.text(true);
      opened.set_value({});
      read();
    });
  }

  void openFailed(const char* what, beast::error_code ec) {
    opened.set_value(fail(std::string("devtools ") + what + ": " + ec.message()));
    end();
  }

  void read() {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      if (ec) return end();
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      dispatch(text);
      read();
    });
  }

  void dispatch(const std::string& text) {
    Message msg = classifyMessage(text);
    if (auto* answer = std::get_if<Answer>(&msg)) {
      std::shared_ptr<Pending> p;
      {
        std::lock_guard lock(mu);
        auto it = pending.find(answer->id);
        if (it == pending.end()) return;  // its caller gave up waiting
        p = it->second;
        pending.erase(it);
      }
      p->answer.set_value(std::move(answer->result));
    } else if (auto* ev = std::get_if<Event>(&msg)) {
      {
        std::lock_guard lock(mu);
        events.push_back(std::move(*ev));
      }
      eventCv.notify_all();
    }
  }

  void send(std::string text) {
    net::post(ws.get_executor(), [this, text = std::move(text)]() mutable {
      outbox.push_back(std::move(text));
      if (!writing) writeNext();
    });
  }

  void writeNext() {
    if (outbox.empty()) {
      writing = false;
      return;
    }
    writing = true;
    ws.async_write(net::buffer(outbox.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        outbox.clear();
        writing = false;
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        return end();
      }
      outbox.pop_front();
      writeNext();
    });
  }

  // The connection is over: every waiting call fails at once and the event reader wakes.
  void end() {
    std::map<std::int64_t, std::shared_ptr<Pending>> failed;
    {
      std::lock_guard lock(mu);
      ended = true;
      failed.swap(pending);
    }
    for (auto& [id, p] : failed) p->answer.set_value(fail("devtools connection closed"));
    eventCv.notify_all();
  }

  void close() {
    net::post(ws.get_executor(), [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }
};

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  impl_->close();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->end();
}

Result<std::shared_ptr<Connection>> Connection::open(const std::string& wsUrl,
                                                     std::chrono::milliseconds bound) {
  auto address = parseWsUrl(wsUrl);
  if (!address) return fail("devtools: not a ws:// address: " + wsUrl);
  auto impl = std::make_shared<Impl>(bound);
  impl->address = *address;
  auto opened = impl->opened.get_future();
  impl->start();
  impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
  std::shared_ptr<Connection> conn(new Connection(impl));
  if (opened.wait_for(bound) != std::future_status::ready) return fail("devtools: open timed out");
  if (auto st = opened.get(); !st) return std::unexpected(st.error());
  return conn;
}

Result<json> Connection::call(std::string_view method, json params, std::string_view sessionId) {
  auto& impl = *impl_;
  const std::int64_t id = ++impl.nextId;
  auto p = std::make_shared<Impl::Pending>();
  auto answer = p->answer.get_future();
  {
    std::lock_guard lock(impl.mu);
    if (impl.ended) return fail("devtools connection closed");
    impl.pending.emplace(id, p);
  }
  json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) msg["sessionId"] = sessionId;
  impl.send(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  if (answer.wait_for(impl.bound) != std::future_status::ready) {
    std::lock_guard lock(impl.mu);
    impl.pending.erase(id);
    return fail("devtools: no answer to " + std::string(method));
  }
  return answer.get();
}

std::optional<Event> Connection::nextEvent() {
  auto& impl = *impl_;
  std::unique_lock lock(impl.mu);
  impl.eventCv.wait(lock, [&] { return !impl.events.empty() || impl.ended; });
  if (impl.events.empty()) return std::nullopt;
  Event ev = std::move(impl.events.front());
  impl.events.pop_front();
  return ev;
}

void Connection::discardEvents() {
  std::lock_guard lock(impl_->mu);
  impl_->events.clear();
}

void Connection::close() {
  impl_->close();
}

bool Connection::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ended;
}

}  // namespace pluvara::platform::cdp
