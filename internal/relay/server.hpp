#pragma once
// The relay: an HTTP proxy on 127.0.0.1 that needs no credentials and sends everything on to the
// upstream proxy, logged in. CONNECT becomes a tunnel through the upstream; a plain http request
// goes to an HTTP upstream with its credentials added, or through a SOCKS5 tunnel to the site.
// All connections share one io_context and none waits for another.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "internal/relay/tunnel.hpp"
#include "internal/relay/upstream.hpp"
#include "internal/util/error.hpp"

namespace pluvara::relay {

struct ServerOptions {
  // A client must send its whole request head within this time, or it is closed.
  std::chrono::milliseconds headLimit{30000};
  // Connecting to the upstream and its handshake.
  std::chrono::milliseconds connectLimit{15000};
};

// Bytes buffered per direction of one relayed connection.
inline constexpr std::size_t kRelayBuffer = 128 * 1024;

class Server {
 public:
  // Listens on 127.0.0.1 on a port the system chooses; serves while the io_context runs.
  static Result<std::unique_ptr<Server>> listen(asio::io_context& io, Upstream up,
                                                ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // The latest failure to reach something through the upstream.
  std::optional<TunnelError> lastFailure() const;

  struct Shared;

 private:
  explicit Server(std::shared_ptr<Shared> shared, int port);
  std::shared_ptr<Shared> shared_;
  int port_;
};

}  // namespace pluvara::relay
