#pragma once
// The display texts of the texts the person lists have shown, kept between requests: a school's lists
// show the same identifiers and names on every load, and the cleaning of a text costs many times a
// lookup. What is kept is a function of the column's kind and the text alone, so it never goes stale;
// when it holds kMaxTexts it is emptied whole and fills again.
//
// The application owns one and hands it to every request (RequestContext::list_display_texts); a test
// makes its own or none.
//
// Threads: any; it guards its texts with its own mutex.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dorvas {

class ListDisplayTexts {
 public:
  static constexpr std::size_t kMaxTexts = 65536;

  ListDisplayTexts() = default;
  ListDisplayTexts(const ListDisplayTexts&) = delete;
  ListDisplayTexts& operator=(const ListDisplayTexts&) = delete;

  // The kept display text of `text` in a column of `kind`, else `work()`'s, kept for the next time.
  template <class Work>
  std::string of(std::string_view kind, std::string_view text, const Work& work) {
    key_of(kind, text);
    {
      std::lock_guard lock(mutex_);
      if (const auto found = texts_.find(key_); found != texts_.end()) return found->second;
    }
    std::string shown = work();
    std::lock_guard lock(mutex_);
    if (texts_.size() >= kMaxTexts) texts_.clear();
    texts_.emplace(key_, shown);
    return shown;
  }

  // How many texts are kept now.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return texts_.size();
  }

 private:
  static void key_of(std::string_view kind, std::string_view text) {
    key_.assign(kind).append(1, '\0').append(text);
  }

  static inline thread_local std::string key_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> texts_;
};

}  // namespace dorvas
