#pragma once
// SHA-256 over a text that changes a little between calls, resumed where it changed: the state after
// every `step` bytes of the text last digested is kept, and the next text is digested from the last
// state before the first byte in which the two differ. The history's fingerprint document is rewritten
// after every command, and a command changes a few of its rows.
//
// Not thread-safe: its owner serialises the calls.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace dorvas {

class ResumableSha256 {
 public:
  static constexpr std::size_t DEFAULT_STEP = 16 * 1024;

  // `step` is raised to a multiple of SHA-256's 64-byte block (at least one block).
  explicit ResumableSha256(std::size_t step = DEFAULT_STEP);

  // sha256_hex(text), remembering `text` and the states within it for the next call. Throws
  // std::bad_alloc, or std::runtime_error should the library fail.
  std::string hex(std::string text);

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* context) const;
  };
  using Context = std::unique_ptr<evp_md_ctx_st, FreeContext>;

  std::size_t step_;
  std::string text_;
  std::vector<Context> states_;  // states_[i]: after the first (i + 1) * step_ bytes of text_
};

}  // namespace dorvas
