#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace trov::base {

// Hands work from one producing thread to one consuming thread, holding the
// producer back while `depth` items wait, so a fast producer cannot run ahead
// of memory.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t depth) : depth_(depth) {}

  // false once the consumer abandoned the queue: the producer should stop.
  bool Push(T&& item) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < depth_ || abandoned_; });
    if (abandoned_) {
      return false;
    }
    queue_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  // The producer has no more.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready_.notify_one();
  }
  // The consumer wants no more; waiting and later pushes are refused.
  void Abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    queue_.clear();
    room_.notify_one();
  }
  // The next item, or nothing once the queue is closed and empty.
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) {
      return std::nullopt;
    }
    T item = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return item;
  }

 private:
  const size_t depth_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> queue_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace trov::base
