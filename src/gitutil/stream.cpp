#include "gitutil/stream.h"

#include <charconv>
#include <vector>

#include "base/text.h"

namespace trov::gitutil {

bool RecordSplitter::Feed(std::string_view piece, const OnRecord& onRecord) {
  buf_.append(piece);
  size_t start = 0;
  while (true) {
    size_t from = std::max(start, scanned_);
    size_t at = buf_.find(sep_, from);
    if (at == std::string::npos) {
      // A separator may begin in the last few bytes and end in the next piece.
      size_t keep = std::min(buf_.size() - from, sep_.size() - 1);
      scanned_ = buf_.size() - keep;
      break;
    }
    bool more = onRecord(std::string_view(buf_).substr(start, at - start));
    start = at + sep_.size();
    scanned_ = start;
    if (!more) {
      buf_.erase(0, start);
      scanned_ = 0;
      return false;
    }
  }
  buf_.erase(0, start);
  scanned_ -= start;
  return true;
}

bool RecordSplitter::Finish(const OnRecord& onRecord) {
  if (buf_.empty()) {
    return true;
  }
  std::string last = std::move(buf_);
  buf_.clear();
  scanned_ = 0;
  return onRecord(last);
}

Result<bool> BatchReader::Feed(std::string_view piece, const OnObject& onObject) {
  buf_.append(piece);
  bool more = true;
  while (more) {
    if (!haveHeader_) {
      size_t nl = buf_.find('\n', pos_);
      if (nl == std::string::npos) {
        break;
      }
      std::string_view header = std::string_view(buf_).substr(pos_, nl - pos_);
      std::vector<std::string_view> fields = base::Fields(header);
      if (fields.size() >= 2 && (fields[1] == "missing" || fields[1] == "ambiguous")) {
        return Fail(Errorf("git cat-file: {}", header));
      }
      size_t size = 0;
      if (fields.size() < 3) {
        return Fail(Errorf("git cat-file: {}", header));
      }
      std::string_view sizeText = fields[2];
      auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
      if (ec != std::errc() || end != sizeText.data() + sizeText.size()) {
        return Fail(Errorf("git cat-file: malformed answer for {}", fields[0]));
      }
      header_.assign(header);
      size_ = size;
      haveHeader_ = true;
      pos_ = nl + 1;
      // A long object arrives in many pieces: room for it at once saves
      // copying it as the buffer grows.
      buf_.reserve(pos_ + size_ + 1);
    }
    if (buf_.size() - pos_ < size_ + 1) {
      break;
    }
    if (buf_[pos_ + size_] != '\n') {
      return Fail(
          Errorf("git cat-file: malformed answer for {}", header_.substr(0, header_.find(' '))));
    }
    more = onObject(header_, std::string_view(buf_).substr(pos_, size_));
    pos_ += size_ + 1;
    haveHeader_ = false;
  }
  buf_.erase(0, pos_);
  pos_ = 0;
  return more;
}

Result<void> BatchReader::Finish() const {
  if (haveHeader_ || pos_ < buf_.size()) {
    return Fail(Error("git cat-file: truncated answer"));
  }
  return {};
}

}  // namespace trov::gitutil
