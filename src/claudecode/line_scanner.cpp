#include "claudecode/line_scanner.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace trov::claudecode {

namespace {

std::unique_ptr<char[]> allocate(size_t cap) {
  return std::make_unique_for_overwrite<char[]>(cap + simdjson::SIMDJSON_PADDING);
}

}  // namespace

LineScanner::LineScanner(ReadFn read)
    : read_(std::move(read)), buf_(allocate(kStartSize)), cap_(kStartSize) {}

Result<bool> LineScanner::Next(std::string_view& line) {
  for (;;) {
    const char* data = buf_.get() + start_;
    const size_t n = end_ - start_;
    // Bytes already searched are not searched again while a long line
    // arrives in small reads.
    const size_t from = std::max(scanned_, start_);
    if (const void* nl = std::memchr(buf_.get() + from, '\n', end_ - from)) {
      size_t len = static_cast<size_t>(static_cast<const char*>(nl) - data);
      start_ += len + 1;
      if (len > 0 && data[len - 1] == '\r') {
        --len;
      }
      line = std::string_view(data, len);
      return true;
    }
    if (eof_) {
      if (n == 0) {
        return false;
      }
      start_ = end_;
      size_t len = n;
      if (data[len - 1] == '\r') {
        --len;
      }
      line = std::string_view(data, len);
      return true;
    }
    scanned_ = end_;
    if (auto r = fill(); !r) {
      return Fail(r.error());
    }
  }
}

Result<void> LineScanner::fill() {
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    scanned_ -= start_;
    start_ = 0;
  }
  if (end_ == cap_) {
    if (cap_ >= kMaxSize) {
      return Fail(Error("line longer than 16 MiB"));
    }
    size_t bigger = std::min(cap_ * 2, kMaxSize);
    auto grown = allocate(bigger);
    std::memcpy(grown.get(), buf_.get(), end_);
    buf_ = std::move(grown);
    cap_ = bigger;
  }
  auto got = read_(buf_.get() + end_, cap_ - end_);
  if (!got) {
    return Fail(got.error());
  }
  if (*got == 0) {
    eof_ = true;
  }
  end_ += *got;
  return {};
}

}  // namespace trov::claudecode
