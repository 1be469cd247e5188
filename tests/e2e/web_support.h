#pragma once

// Running the viewer as a user would and reading its pages as a browser
// would: a server process on a free loopback port, a plain HTTP client, and a
// small HTML reader that builds the element tree the checks walk.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

extern char** environ;

namespace trov::e2e::webtest {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A port nobody listens on right now.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Sends raw bytes over a new connection to 127.0.0.1 and reads the answer
// until the server closes the connection or patience runs out (0: no limit);
// status 0 when nothing answered.
inline Response Exchange(int port, const std::string& bytes, int patienceSeconds = 0) {
  Response r;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (patienceSeconds > 0) {
    timeval tv{patienceSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return r;
  }
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return r;
  }
  std::string raw;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos || raw.size() < 12) {
    return r;
  }
  r.status = std::atoi(raw.substr(9, 3).c_str());
  std::string_view head = std::string_view(raw).substr(0, headEnd);
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    size_t next = head.find("\r\n", pos + 2);
    std::string_view line = head.substr(
        pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      r.headers[name] = std::string(value);
    }
    pos = next;
  }
  r.body = raw.substr(headEnd + 4);
  return r;
}

// One request over its own connection to 127.0.0.1; status 0 when nothing
// answered.
inline Response Request(int port, const std::string& method, const std::string& target) {
  return Exchange(port, method + " " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Length: 0\r\n\r\n");
}

// Clients that open connections to 127.0.0.1 and send a request head one
// byte at a time, one byte per connection every interval, never finishing
// it; a connection the server ends is opened again, so that many stay open.
class SlowClients {
 public:
  SlowClients(int port, int count, std::chrono::milliseconds interval)
      : port_(port), fds_(static_cast<size_t>(count), -1) {
    for (int& fd : fds_) {
      fd = open();
    }
    dribbler_ = std::thread([this, interval] {
      while (!stop_.load()) {
        for (int& fd : fds_) {
          if (fd < 0 || send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            if (fd >= 0 && errno == EAGAIN) {
              continue;
            }
            if (fd >= 0) {
              close(fd);
            }
            fd = open();
          }
        }
        for (auto slept = std::chrono::milliseconds(0); slept < interval && !stop_.load();
             slept += std::chrono::milliseconds(50)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    });
  }
  ~SlowClients() {
    stop_.store(true);
    dribbler_.join();
    for (int fd : fds_) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

 private:
  int open() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    static constexpr std::string_view kStart = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        send(fd, kStart.data(), kStart.size(), MSG_NOSIGNAL) < 0) {
      if (fd >= 0) {
        close(fd);
      }
      return -1;
    }
    return fd;
  }

  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_ = false;
  std::thread dribbler_;
};

inline Response Get(int port, const std::string& target) { return Request(port, "GET", target); }

// A viewer process, stopped (by its own process id) when this goes away.
class WebProcess {
 public:
  WebProcess(const Sandbox& sb, const std::string& program, std::vector<std::string> args)
      : out_(sb.Path("web-" + std::to_string(counter()++) + ".out")) {
    std::vector<std::string> argv = {program, "web"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& s : argv) {
      cargv.push_back(s.data());
    }
    cargv.push_back(nullptr);
    std::string err = out_ + ".err";
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on. The server goes down with
      // the test process, even when a failed test never reaches the destructor.
#ifdef __linux__
      prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
      if (getppid() != parent) {
        _exit(127);
      }
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || errFd < 0 || dup2(out, 1) < 0 || dup2(errFd, 2) < 0 ||
          chdir(sb.repo.c_str()) != 0) {
        _exit(127);
      }
      execve(program.c_str(), cargv.data(), environ);
      _exit(127);
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start " << program;
    }
  }
  ~WebProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  WebProcess(const WebProcess&) = delete;
  WebProcess& operator=(const WebProcess&) = delete;

  // Waits for the health check to answer; false when it never did.
  bool WaitReady(int port) const {
    for (int i = 0; i < 200; ++i) {
      if (Get(port, "/healthz").status == 200) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Out(const Sandbox& sb) const { return sb.Read(out_); }
  std::string Err(const Sandbox& sb) const { return sb.Read(out_ + ".err"); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string out_;
  pid_t pid_ = -1;
};

// An element, or a text node when tag is empty.
struct Node {
  std::string tag;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<std::unique_ptr<Node>> kids;
  Node* parent = nullptr;

  std::string Attr(const std::string& name) const {
    auto it = attrs.find(name);
    return it == attrs.end() ? "" : it->second;
  }
  bool Has(const std::string& name) const { return attrs.count(name) != 0; }
  bool HasClass(std::string_view cls) const {
    std::string_view all = attrs.count("class") ? std::string_view(attrs.at("class")) : "";
    size_t pos = 0;
    while (pos <= all.size()) {
      size_t end = all.find(' ', pos);
      if (end == std::string_view::npos) {
        end = all.size();
      }
      if (all.substr(pos, end - pos) == cls) {
        return true;
      }
      pos = end + 1;
    }
    return false;
  }
  // The text of the node and everything below it.
  std::string Text() const {
    if (tag.empty()) {
      return text;
    }
    std::string out;
    for (const auto& k : kids) {
      out += k->Text();
    }
    return out;
  }
  void Walk(const std::function<void(const Node&)>& fn) const {
    fn(*this);
    for (const auto& k : kids) {
      k->Walk(fn);
    }
  }
  std::vector<const Node*> All(const std::function<bool(const Node&)>& pred) const {
    std::vector<const Node*> found;
    Walk([&](const Node& n) {
      if (pred(n)) {
        found.push_back(&n);
      }
    });
    return found;
  }
  std::vector<const Node*> Tags(const std::string& name) const {
    return All([&](const Node& n) { return n.tag == name; });
  }
  std::vector<const Node*> Classed(const std::string& name, const std::string& cls) const {
    return All([&](const Node& n) { return (name.empty() || n.tag == name) && n.HasClass(cls); });
  }
  // The first match, or null.
  const Node* First(const std::string& name, const std::string& cls = "") const {
    auto found = cls.empty() ? Tags(name) : Classed(name, cls);
    return found.empty() ? nullptr : found.front();
  }
};

inline std::string DecodeEntities(std::string_view s) {
  static const std::map<std::string, std::string, std::less<>> kNamed = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    if (!name.empty() && name[0] == '#') {
      long cp = name.size() > 1 && (name[1] == 'x' || name[1] == 'X')
                    ? std::strtol(std::string(name.substr(2)).c_str(), nullptr, 16)
                    : std::strtol(std::string(name.substr(1)).c_str(), nullptr, 10);
      auto c = static_cast<uint32_t>(cp);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
      i = semi;
      continue;
    }
    auto it = kNamed.find(name);
    if (it == kNamed.end()) {
      out += s[i];
      continue;
    }
    out += it->second;
    i = semi;
  }
  return out;
}

// Reads well-formed HTML such as the viewer and a browser's serialiser write:
// void elements, raw-text script and style, and the newline a browser drops
// right after <pre>.
inline std::unique_ptr<Node> ParseHTML(std::string_view html) {
  auto root = std::make_unique<Node>();
  root->tag = "#document";
  Node* cur = root.get();
  auto isVoid = [](const std::string& t) {
    return t == "meta" || t == "link" || t == "br" || t == "input" || t == "img" || t == "hr";
  };
  auto addText = [&](std::string_view raw, bool decode) {
    if (raw.empty()) {
      return;
    }
    auto n = std::make_unique<Node>();
    n->text = decode ? DecodeEntities(raw) : std::string(raw);
    n->parent = cur;
    cur->kids.push_back(std::move(n));
  };
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      addText(html.substr(i), true);
      break;
    }
    std::string_view text = html.substr(i, lt - i);
    if (cur->tag == "pre" && cur->kids.empty() && text.starts_with('\n')) {
      text.remove_prefix(1);
    }
    addText(text, true);
    if (html.substr(lt, 4) == "<!--") {
      size_t end = html.find("-->", lt);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (html.substr(lt, 2) == "<!") {
      size_t end = html.find('>', lt);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    size_t gt = lt + 1;
    char quote = 0;
    while (gt < html.size() && (quote != 0 || html[gt] != '>')) {
      if (quote != 0 && html[gt] == quote) {
        quote = 0;
      } else if (quote == 0 && (html[gt] == '"' || html[gt] == '\'')) {
        quote = html[gt];
      }
      ++gt;
    }
    std::string_view inside = html.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    if (inside.starts_with('/')) {
      std::string name(inside.substr(1));
      for (Node* n = cur; n != nullptr && n != root.get(); n = n->parent) {
        if (n->tag == name) {
          cur = n->parent;
          break;
        }
      }
      continue;
    }
    bool selfClosing = inside.ends_with('/');
    if (selfClosing) {
      inside.remove_suffix(1);
    }
    auto el = std::make_unique<Node>();
    size_t p = 0;
    while (p < inside.size() && !std::isspace(static_cast<unsigned char>(inside[p]))) {
      ++p;
    }
    el->tag = std::string(inside.substr(0, p));
    while (p < inside.size()) {
      while (p < inside.size() && std::isspace(static_cast<unsigned char>(inside[p]))) {
        ++p;
      }
      size_t nameStart = p;
      while (p < inside.size() && inside[p] != '=' &&
             !std::isspace(static_cast<unsigned char>(inside[p]))) {
        ++p;
      }
      std::string name(inside.substr(nameStart, p - nameStart));
      std::string value;
      if (p < inside.size() && inside[p] == '=') {
        ++p;
        if (p < inside.size() && (inside[p] == '"' || inside[p] == '\'')) {
          char q = inside[p];
          size_t end = inside.find(q, p + 1);
          value = DecodeEntities(inside.substr(p + 1, end - p - 1));
          p = end == std::string_view::npos ? inside.size() : end + 1;
        } else {
          size_t start = p;
          while (p < inside.size() && !std::isspace(static_cast<unsigned char>(inside[p]))) {
            ++p;
          }
          value = DecodeEntities(inside.substr(start, p - start));
        }
      }
      if (!name.empty()) {
        el->attrs[name] = value;
      }
    }
    el->parent = cur;
    Node* added = el.get();
    cur->kids.push_back(std::move(el));
    if (added->tag == "script" || added->tag == "style") {
      size_t end = html.find("</" + added->tag, i);
      Node* saved = cur;
      cur = added;
      addText(html.substr(i, end - i), false);
      cur = saved;
      i = end == std::string_view::npos ? html.size() : html.find('>', end) + 1;
      continue;
    }
    if (!selfClosing && !isVoid(added->tag)) {
      cur = added;
    }
  }
  return root;
}

}  // namespace trov::e2e::webtest
