#include "serve/server.hpp"

#include "internal/web/listener.hpp"
#include "serve/http_session.hpp"
#include "serve/shared_state.hpp"

namespace pluvara::serve {

struct Server::Impl {
  Impl(asio::io_context& ioc, ServerOptions options, CallFn call, EventHub& events,
       DialogQueue& dialogs)
      : shared(
            std::make_shared<SharedState>(std::move(options), 0, std::move(call), events, dialogs)),
        listener(ioc, [this](tcp::socket socket) {
          std::make_shared<HttpSession>(std::move(socket), shared)->start();
        }) {}

  std::shared_ptr<SharedState> shared;
  web::Listener listener;
};

Server::Server(asio::io_context& ioc, ServerOptions options, CallFn call, EventHub& events,
               DialogQueue& dialogs)
    : impl_(std::make_unique<Impl>(ioc, std::move(options), std::move(call), events, dialogs)) {}

Server::~Server() = default;

Status Server::listen() {
  auto listening = impl_->listener.listen(impl_->shared->options.port);
  if (!listening) return fail(listening.error().text());
  impl_->shared->port = impl_->listener.port();
  return {};
}

unsigned short Server::port() const {
  return impl_->shared->port;
}

void Server::stop() {
  impl_->listener.stop();
}

int Server::callsInFlight() const {
  return impl_->shared->inFlight.load();
}

}  // namespace pluvara::serve
