// An ordered list of certificate contexts that owns one reference of each.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/Result.h"
#include "platform/cert/Cert.h"

namespace tessaline {

class CertContextList {
 public:
  CertContextList() = default;
  ~CertContextList() { Clear(); }
  CertContextList(const CertContextList&) = delete;
  CertContextList& operator=(const CertContextList&) = delete;
  CertContextList(CertContextList&& other) noexcept : contexts_(std::move(other.contexts_)) {}
  CertContextList& operator=(CertContextList&& other) noexcept;

  // Appends a new reference of CERT; the Windows error as a result code when
  // the reference cannot be taken. A list that cannot grow throws, holding
  // no new reference.
  HRESULT AppendDuplicate(PCCERT_CONTEXT cert);
  // Moves every context of OTHER to the end of this list.
  HRESULT TakeAll(CertContextList* other);
  // Releases every context and empties the list.
  void Clear();

  size_t size() const { return contexts_.size(); }
  bool empty() const { return contexts_.empty(); }
  PCCERT_CONTEXT operator[](size_t i) const { return contexts_[i]; }
  auto begin() const { return contexts_.begin(); }
  auto end() const { return contexts_.end(); }

 private:
  std::vector<PCCERT_CONTEXT> contexts_;
};

}  // namespace tessaline
