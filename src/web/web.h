#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "gitutil/gitutil.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

// The local, read-only web viewer: the commit list, a commit's session beside
// its diff, and the coverage statistics, computed afresh from git per request.
namespace trov::web {

// What the edition running the viewer offers.
struct Options {
  std::string program = "trov";  // named in the hint of an empty list
  bool stats = true;             // the statistics page and the links to it
  bool allRefs = false;          // "all branches" lists every ref, not only local branches
  bool accounting = true;        // the detail page shows usage and research
};

// Everything the requests read: fixed once built, so requests share it
// without a lock.
struct Context;

class Server {
 public:
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  // Answers one request, whatever its method; the HTTP server calls this for
  // every request it receives.
  void Serve(const httplib::Request& req, httplib::Response& res) const;

  // Serves plain HTTP on "host:port" until serving fails, and returns why. An
  // empty host listens on every interface.
  Error Listen(const std::string& addr) const;

 private:
  friend Result<Server> NewServer(gitutil::Repo repo, Options opts);
  explicit Server(std::unique_ptr<const Context> ctx);

  std::unique_ptr<const Context> ctx_;
};

// Parses the built-in templates. They are part of the program, so an error
// here is a defect of the build, not of the user's input.
Result<Server> NewServer(gitutil::Repo repo, Options opts);

}  // namespace trov::web
