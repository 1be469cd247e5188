#include "base/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/fd.h"
#include "base/text.h"

namespace trov::base {

namespace {

// One element of a parsed pattern. Literals are compared as bytes, so a
// pattern byte that is not valid UTF-8 still matches the same byte.
struct Token {
  enum class Kind { Literal, Any, Star, Class };
  Kind kind = Kind::Literal;
  std::string_view literal{};
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges{};
};

// A character of the pattern's source text after an optional backslash: one
// code point, or one byte when the bytes there are not valid UTF-8.
struct Unit {
  std::string_view bytes;
  char32_t cp;
};

Unit unitAt(std::string_view s, size_t i) {
  Rune r = DecodeRune(s, i);
  return {s.substr(i, r.len), r.cp};
}

// A class character: "-" and "]" must be escaped, and the class must not run
// off the end of the pattern.
bool classChar(std::string_view p, size_t& i, char32_t& cp) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') {
    return false;
  }
  if (p[i] == '\\') {
    ++i;
    if (i >= p.size()) {
      return false;
    }
  }
  Unit u = unitAt(p, i);
  if (u.cp == kInvalidRune) {
    return false;
  }
  cp = u.cp;
  i += u.bytes.size();
  return true;
}

Result<std::vector<Token>> parsePattern(std::string_view p) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      ++i;
      if (tokens.empty() || tokens.back().kind != Token::Kind::Star) {
        tokens.push_back(Token{.kind = Token::Kind::Star});
      }
    } else if (c == '?') {
      ++i;
      tokens.push_back(Token{.kind = Token::Kind::Any});
    } else if (c == '[') {
      ++i;
      Token t{.kind = Token::Kind::Class};
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      while (true) {
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        char32_t lo = 0;
        if (!classChar(p, i, lo)) {
          return Fail(ErrBadPattern);
        }
        char32_t hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!classChar(p, i, hi)) {
            return Fail(ErrBadPattern);
          }
        }
        t.ranges.emplace_back(lo, hi);
      }
      tokens.push_back(std::move(t));
    } else {
      if (c == '\\') {
        ++i;
        if (i >= p.size()) {
          return Fail(ErrBadPattern);
        }
      }
      Unit u = unitAt(p, i);
      i += u.bytes.size();
      tokens.push_back(Token{.kind = Token::Kind::Literal, .literal = u.bytes});
    }
  }
  return tokens;
}

bool tokenMatches(const Token& t, const Unit& u) {
  switch (t.kind) {
    case Token::Kind::Literal:
      return t.literal == u.bytes;
    case Token::Kind::Any:
      return u.bytes != "/";
    case Token::Kind::Class: {
      bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](const auto& r) {
        return u.cp != kInvalidRune && r.first <= u.cp && u.cp <= r.second;
      });
      return in != t.negated;
    }
    case Token::Kind::Star:
      break;
  }
  return false;
}

// Set-of-positions matching: a star may stop anywhere before a "/", so
// trying every split at once avoids the blind spots of greedy backtracking.
bool matchTokens(const std::vector<Token>& tokens, std::string_view name) {
  std::vector<Unit> units;
  for (size_t i = 0; i < name.size();) {
    units.push_back(unitAt(name, i));
    i += units.back().bytes.size();
  }
  const size_t n = units.size();
  std::vector<char> cur(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  cur[0] = 1;
  for (const Token& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    if (t.kind == Token::Kind::Star) {
      next[0] = cur[0];
      for (size_t j = 1; j <= n; ++j) {
        next[j] = static_cast<char>(cur[j] || (next[j - 1] && units[j - 1].bytes != "/"));
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        if (cur[j] && tokenMatches(t, units[j])) {
          next[j + 1] = 1;
        }
      }
    }
    std::swap(cur, next);
  }
  return cur[n] != 0;
}

bool hasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// The directory part of a pattern as the listing reads it: "." when there is
// none, and without its trailing "/" unless it is the root.
std::string globDir(std::string_view dir) {
  if (dir.empty()) {
    return ".";
  }
  if (dir.size() > 1 && dir.back() == '/') {
    dir.remove_suffix(1);
  }
  return std::string(dir);
}

void listMatches(const std::string& dir, const std::vector<Token>& tokens,
                 std::vector<std::string>& out) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (matchTokens(tokens, name)) {
      out.push_back(JoinPath(dir, name));
    }
  }
}

Result<std::vector<std::string>> glob(std::string_view pattern) {
  if (!hasMeta(pattern)) {
    struct stat st {};
    if (::lstat(std::string(pattern).c_str(), &st) != 0) {
      return std::vector<std::string>{};
    }
    return std::vector<std::string>{std::string(pattern)};
  }
  size_t slash = pattern.rfind('/');
  std::string_view file = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  std::string dir =
      globDir(slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1));
  auto tokens = parsePattern(file);
  if (!tokens) {
    return Fail(tokens.error());
  }
  std::vector<std::string> out;
  if (!hasMeta(dir)) {
    listMatches(dir, *tokens, out);
    return out;
  }
  // The directory part is shorter than the pattern, so this ends.
  auto dirs = glob(dir);
  if (!dirs) {
    return Fail(dirs.error());
  }
  for (const std::string& d : *dirs) {
    listMatches(d, *tokens, out);
  }
  return out;
}

std::string errnoText(int err) { return std::strerror(err); }

}  // namespace

std::string CleanPath(std::string_view p) {
  if (p.empty()) {
    return ".";
  }
  const bool rooted = p.front() == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // Where ".." may no longer eat a parent: after the root, or after leading ".."s.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') {
          --w;
        }
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) {
          out.push_back('/');
        }
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
        out.push_back('/');
      }
      while (r < n && p[r] != '/') {
        out.push_back(p[r]);
        ++r;
      }
    }
  }
  if (out.empty()) {
    return ".";
  }
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) {
    return "";
  }
  if (a.empty()) {
    return CleanPath(b);
  }
  if (b.empty()) {
    return CleanPath(a);
  }
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string ResolveClean(std::string_view p) {
  if (p.empty()) {
    return "";
  }
  std::string given(p);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr),
                                                       std::free);
  return CleanPath(resolved ? std::string_view(resolved.get()) : std::string_view(given));
}

bool DirMatches(std::string_view a, std::string_view b) {
  // Whether x lies below dir; the root ends in "/" already and needs no other.
  auto below = [](std::string_view x, std::string_view dir) {
    if (!dir.empty() && dir.back() == '/') {
      return x.size() > dir.size() && x.starts_with(dir);
    }
    return x.size() > dir.size() && x[dir.size()] == '/' && x.starts_with(dir);
  };
  return a == b || below(a, b) || below(b, a);
}

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return Fail(Error("$HOME is not defined"));
  }
  return std::string(home);
}

Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  auto tokens = parsePattern(pattern);
  if (!tokens) {
    return Fail(tokens.error());
  }
  return matchTokens(*tokens, name);
}

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  // Every directory element is checked before the first directory is read.
  auto whole = parsePattern(pattern);
  if (!whole) {
    return Fail(whole.error());
  }
  return glob(pattern);
}

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    return Fail(Errorf("open {}: {}", path, errnoText(errno)));
  }
  std::string data;
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(Errorf("read {}: {}", path, errnoText(errno)));
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace trov::base
