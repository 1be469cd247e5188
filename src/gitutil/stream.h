#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

// Parsers for git's answers that arrive in pieces. Each keeps only the part
// of the answer it has not handed on yet, so memory follows the longest
// record rather than the whole answer.
namespace trov::gitutil {

// Cuts a stream into the records that end in a separator, however the pieces
// fall. Whatever follows the last separator is the final record, handed on by
// Finish.
class RecordSplitter {
 public:
  using OnRecord = std::function<bool(std::string_view record)>;

  explicit RecordSplitter(std::string separator) : sep_(std::move(separator)) {}

  // Hands on every record piece completes; false once onRecord asked to stop.
  bool Feed(std::string_view piece, const OnRecord& onRecord);
  // Hands on the unfinished last record, if any.
  bool Finish(const OnRecord& onRecord);

 private:
  std::string sep_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no separator's start
};

// The answers of "git cat-file --batch=FORMAT" whose format starts with
// "%(objectname) %(objecttype) %(objectsize)": each header line and the
// object's content. An object git reports missing (or ambiguous) is an error:
// the caller asked for objects it had just listed.
class BatchReader {
 public:
  // header is the whole header line; content the object's bytes.
  using OnObject = std::function<bool(std::string_view header, std::string_view content)>;

  // false when onObject asked to stop; an error for a malformed or missing
  // answer.
  Result<bool> Feed(std::string_view piece, const OnObject& onObject);
  // An error when the answer stopped inside an object.
  Result<void> Finish() const;

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool haveHeader_ = false;
  std::string header_;
  size_t size_ = 0;
};

}  // namespace trov::gitutil
