#include "pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pattern {

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "PCRE2 error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer), n);
}

struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// One match block per thread, reused by every search: a match test needs no captured groups, and with a single
// ovector pair PCRE2 reports a match as 0 or 1 either way.
pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
  if (!data) throw std::bad_alloc();
  return data.get();
}

}  // namespace

Pattern::Pattern(std::string_view source) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) throw std::bad_alloc();
  // Set explicitly: the library's built-in default may be CR, CRLF or any of them, and "." must exclude exactly LF.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (!code_) {
    throw std::logic_error("pattern does not compile at offset " + std::to_string(offset) + ": " + error_text(error) +
                           ": " + std::string(source));
  }
  // A must: the patterns are shaped and measured against the JIT's stack and match counter, and the interpreter has
  // limits of its own (heap, depth) that they were not checked against.
  if (int rc = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE); rc != 0) {
    pcre2_code_free(code_);
    throw std::logic_error("pattern cannot be JIT-compiled: " + error_text(rc) + ": " + std::string(source));
  }
}

Pattern::~Pattern() {
  pcre2_code_free(code_);
}

bool Pattern::search(std::string_view subject) const {
  // The subject is valid UTF-8 by contract, so the JIT entry point, which skips PCRE2's own validity check, is safe.
  // An empty view may have no data at all, which PCRE2 does not take.
  const char* data = subject.data() ? subject.data() : "";
  int rc =
      pcre2_jit_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, thread_match_data(), nullptr);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  throw std::logic_error("pattern search failed: " + error_text(rc));
}

bool Lazy::search(std::string_view subject) const {
  if (required_ != '\0' && subject.find(required_) == std::string_view::npos) return false;
  std::call_once(once_, [this] { compiled_ = new Pattern(source_); });
  return compiled_->search(subject);
}


}  // namespace pattern
