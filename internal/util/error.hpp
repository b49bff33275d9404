#pragma once
// Errors are values: every failure carries the text the user will read.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace pluvara {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// "outer: inner", the shape every wrapped error takes.
inline std::unexpected<Error> wrap(std::string_view outer, const Error& inner) {
  std::string text(outer);
  text += ": ";
  text += inner.message;
  return fail(std::move(text));
}

}  // namespace pluvara
