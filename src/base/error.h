#pragma once

#include <fmt/core.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace trov {

// An error value: a message and, optionally, the error it wraps. Copies share
// one identity, so a sentinel such as gitutil::ErrNoNote can be recognised by
// Is() however deeply it was wrapped, whatever the surrounding text says.
class Error {
 public:
  explicit Error(std::string message);
  // The message is the full text; cause is kept only for identity tests.
  Error(std::string message, const Error& cause);

  const std::string& Message() const { return node_->message; }
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

// "prefix: cause", wrapping cause.
Error Wrap(std::string_view prefix, const Error& cause);

// A new error with a formatted message and no cause.
template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// A formatted message that wraps cause (the "%w" of the messages).
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...), cause);
}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace trov
