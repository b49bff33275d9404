#include "internal/api/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "internal/api/routes.hpp"
#include "internal/util/worker_pool.hpp"
#include "internal/web/guard.hpp"
#include "internal/web/listener.hpp"
#include "internal/web/session.hpp"

namespace pluvara::api {

namespace {

namespace asio = web::asio;
namespace http = web::http;
using web::tcp;

// What every connection reads; shared with the request threads, which may outlive a listener.
struct State {
  explicit State(App& a) : app(a) {}

  App& app;
  std::mutex mu;
  std::condition_variable idle;
  std::string key;     // guarded by mu
  int generation = 0;  // guarded by mu: changes when the API stops or moves to another port
  int inFlight = 0;    // guarded by mu

  std::string currentKey() {
    std::lock_guard lock(mu);
    return key;
  }
  bool current(int gen) {
    std::lock_guard lock(mu);
    return gen == generation;
  }
};

constexpr int kIdleSeconds = 120;

class ApiSession : public web::Session {
 public:
  ApiSession(tcp::socket socket, unsigned short port, web::SessionLimits limits,
             std::shared_ptr<State> state, util::WorkerPool& workers, int generation)
      : web::Session(std::move(socket), port, limits),
        state_(std::move(state)),
        workers_(workers),
        generation_(generation) {}

 private:
  void refuse() override { answer({403, errorAnswer(403, "禁止访问").body}); }

  void tooLarge() override {
    auto a = errorAnswer(413, "请求体超过 1 MiB");
    web::Response res{http::status::payload_too_large, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(a.body);
    sendAndClose(std::move(res));
  }

  void route() override {
    // A connection opened before the API was switched off or moved answers nothing more.
    if (!state_->current(generation_)) return answerAndClose(errorAnswer(503, "自动化接口已关闭"));
    const auto& req = request();
    auto [path, query] = web::splitTarget(req.target());
    std::string method(req.method_string());
    if (!isOpen(method, path) && !authorized()) {
      return answer(errorAnswer(401, "缺少接口密钥或密钥错误"));
    }
    {
      std::lock_guard lock(state_->mu);
      ++state_->inFlight;
    }
    // A start may take seconds; the pool gives every request a thread of its own, so nothing
    // queues behind it.
    workers_.submit([self = this->self<ApiSession>(), method = std::move(method),
                     path = std::string(path), body = std::move(request().body())] {
      Answer a;
      try {
        a = api::handle(self->state_->app, method, path, body);
      } catch (const std::exception& e) {
        a = errorAnswer(500, std::string("内部错误: ") + e.what());
      }
      auto state = self->state_;
      asio::post(self->stream().get_executor(),
                 [self, a = std::move(a)]() mutable { self->answer(std::move(a)); });
      {
        std::lock_guard lock(state->mu);
        --state->inFlight;
      }
      state->idle.notify_all();
    });
  }

  bool authorized() {
    const auto& req = request();
    auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    std::string_view value = it->value();
    if (!value.starts_with("Bearer ")) return false;
    return web::sameToken(value.substr(7), state_->currentKey());
  }

  web::Response response(Answer a) {
    web::Response res{static_cast<http::status>(a.status), request().version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    // Clients that pool connections let them go before the server's idle limit ends them.
    res.set(http::field::keep_alive, "timeout=" + std::to_string(kIdleSeconds - 5));
    res.body() = std::move(a.body);
    return res;
  }

  void answer(Answer a) { send(response(std::move(a))); }
  void answerAndClose(Answer a) { sendAndClose(response(std::move(a))); }

  std::shared_ptr<State> state_;
  util::WorkerPool& workers_;
  int generation_;
};

}  // namespace

struct Server::Impl {
  Impl(App& app, ServerOptions o)
      : options(o), state(std::make_shared<State>(app)), work(asio::make_work_guard(ioc)) {
    io = std::thread([this] { ioc.run(); });
  }

  // Runs f on the I/O thread, which alone touches the listeners, and waits for it.
  template <class F>
  auto onIo(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(ioc, [&task] { task(); });
    return result.get();
  }

  std::unique_ptr<web::Listener> makeListener(int generation) {
    return std::make_unique<web::Listener>(ioc, [this, generation](tcp::socket socket) {
      auto port = socket.local_endpoint().port();
      web::SessionLimits limits;
      limits.readTimeout = options.readTimeout;
      limits.idleTimeout = std::chrono::seconds(kIdleSeconds);
      std::make_shared<ApiSession>(std::move(socket), port, limits, state, workers, generation)
          ->start();
    });
  }

  ServerOptions options;
  std::shared_ptr<State> state;
  util::WorkerPool workers;  // outlives the I/O thread, the only one that hands it work
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread io;
  mutable std::mutex applyMu;               // one change at a time
  std::unique_ptr<web::Listener> listener;  // touched on the I/O thread only
  int port = 0;                             // guarded by applyMu
  bool serving = false;                     // guarded by applyMu
};

Server::Server(App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, options)) {}

Server::~Server() {
  (void)apply(false, 0, "");
  {
    std::unique_lock lock(impl_->state->mu);
    impl_->state->idle.wait(lock, [&] { return impl_->state->inFlight == 0; });
  }
  impl_->work.reset();
  impl_->ioc.stop();
  impl_->io.join();
}

Status Server::apply(bool enabled, int port, const std::string& key) {
  std::lock_guard lock(impl_->applyMu);
  {
    std::lock_guard state(impl_->state->mu);
    impl_->state->key = key;
  }
  // Same port, still serving: only the key changed, which every request reads afresh.
  if (enabled && impl_->serving && port != 0 && port == impl_->port) return {};

  if (!enabled) {
    if (!impl_->serving) return {};
    {
      std::lock_guard state(impl_->state->mu);
      ++impl_->state->generation;
    }
    impl_->onIo([this] {
      impl_->listener->stop();
      impl_->listener.reset();
    });
    impl_->serving = false;
    impl_->port = 0;
    return {};
  }

  int generation = 0;
  {
    std::lock_guard state(impl_->state->mu);
    generation = impl_->state->generation + 1;
  }
  // The new address is bound before the old one is let go, so a port that is taken leaves the
  // API serving where it was.
  auto next = impl_->makeListener(generation);
  auto listening = impl_->onIo([&] { return next->listen(static_cast<unsigned short>(port)); });
  if (!listening) {
    impl_->onIo([&] { next.reset(); });
    if (listening.error().ec == asio::error::address_in_use) {
      return fail("端口 " + std::to_string(port) + " 已被其他程序占用，请换一个端口");
    }
    return fail("自动化接口无法在 127.0.0.1:" + std::to_string(port) +
                " 上监听: " + listening.error().ec.message());
  }
  {
    std::lock_guard state(impl_->state->mu);
    impl_->state->generation = generation;
  }
  impl_->onIo([&] {
    if (impl_->listener) impl_->listener->stop();
    impl_->listener = std::move(next);
  });
  impl_->port = impl_->onIo([&] { return static_cast<int>(impl_->listener->port()); });
  impl_->serving = true;
  return {};
}

int Server::port() const {
  std::lock_guard lock(impl_->applyMu);
  return impl_->port;
}

}  // namespace pluvara::api
