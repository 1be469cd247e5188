#include "base/error.h"

namespace trov {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error::Error(std::string message, const Error& cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), cause.node_})) {}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) {
      return true;
    }
  }
  return false;
}

Error Wrap(std::string_view prefix, const Error& cause) {
  return Error(fmt::format("{}: {}", prefix, cause.Message()), cause);
}

}  // namespace trov
