#pragma once
// UString: the interface's string value. It holds one ustr reference and drops it when
// destroyed; copies share the text.
#include "qvsvm_api.h"
#include "ustr.h"

class QVSVM_API UString {
 public:
  UString() : s(nullptr) {}
  // Takes over the caller's reference.
  explicit UString(ustr take) : s(take) {}
  explicit UString(const char* text) : s(text ? ustr_from_strn(text, USTR_ZTERM) : nullptr) {}
  UString(const UString& other) : s(svec_share(other.s)) {}
  UString(UString&& other) noexcept : s(other.s) { other.s = nullptr; }
  UString& operator=(const UString& other) {
    if (this != &other) {
      ustr keep = svec_share(other.s);
      svec_free(&s);
      s = keep;
    }
    return *this;
  }
  UString& operator=(UString&& other) noexcept {
    if (this != &other) {
      svec_free(&s);
      s = other.s;
      other.s = nullptr;
    }
    return *this;
  }
  ~UString() { svec_free(&s); }

  const char* c_str() const { return s ? s : ""; }
  uint64_t length() const { return svec_length(s); }
  // Hands the reference over to the caller; the value is empty afterwards.
  ustr release() {
    ustr r = s;
    s = nullptr;
    return r;
  }

  ustr s;
};
