/*
 * Computes a SHA-256 digest while reusing the work done for the text before it. Each call finds
 * the prefix shared with the remembered text, copies the last saved hash state within that prefix,
 * and hashes only what follows. Along the way it saves a state after every full step, and at the
 * end it swaps in the new text and states for the next call.
 */
#include "app/services/timetable/editing/resumable_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "app/core/crypto.h"

namespace dorvas {

namespace {

constexpr std::size_t BLOCK = 64;

void check(int done) {
  if (done != 1) throw std::runtime_error("SHA-256 failed");
}

// How many leading bytes `a` and `b` share: whole chunks by memcmp, then byte by byte.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  // A chunk that differs ends the first loop, and the byte loop then finds the exact place within
  // it.
  constexpr std::size_t CHUNK = 4096;
  const std::size_t length = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + CHUNK <= length && std::memcmp(a.data() + at, b.data() + at, CHUNK) == 0) at += CHUNK;
  while (at < length && a[at] == b[at]) ++at;
  return at;
}

}  // namespace

void ResumableSha256::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

// The division rounds down to whole blocks, with one block as the least: 200 gives 192, and 10
// gives 64.
ResumableSha256::ResumableSha256(std::size_t step) : step_(std::max<std::size_t>(1, step / BLOCK) * BLOCK) {}

std::string ResumableSha256::hex(std::string text) {
  const auto new_context = [] {
    Context context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    return context;
  };
  const std::size_t same = common_prefix(text, text_);
  // Kept until the digest is done: should it fail, the states still belong to text_.
  std::vector<Context> states;
  // With a step of 16384 and 40000 shared bytes, 40000 / 16384 is 2, so hashing resumes from
  // states_[1] at byte 32768.
  const std::size_t resumed = std::min(states_.size(), same / step_);
  Context context = new_context();
  if (resumed == 0) {
    check(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));
  } else {
    // Copied rather than used directly, since further updates and the final call change a context,
    // and the saved state must stay as it was.
    check(EVP_MD_CTX_copy_ex(context.get(), states_[resumed - 1].get()));
  }
  std::size_t at = resumed * step_;
  for (; at + step_ <= text.size(); at += step_) {
    check(EVP_DigestUpdate(context.get(), text.data() + at, step_));
    Context state = new_context();
    check(EVP_MD_CTX_copy_ex(state.get(), context.get()));
    states.push_back(std::move(state));
  }
  // The rest is shorter than one step and may be empty; no state is saved for it.
  check(EVP_DigestUpdate(context.get(), text.data() + at, text.size() - at));
  std::string value(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(value.data()), &length));
  value.resize(length);
  // States past the shared prefix describe the old text and must go before the new ones are
  // appended, or the index rule of states_ would break.
  states_.resize(resumed);
  for (Context& state : states) states_.push_back(std::move(state));
  text_ = std::move(text);
  return hex_encode(value);
}

}  // namespace dorvas
