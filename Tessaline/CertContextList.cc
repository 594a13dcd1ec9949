/*
 * Holds certificate contexts, one reference of each, gained by duplication or taken over from
 * another list. Clear releases them all; the destructor and move assignment call it before the
 * list is dropped or replaced.
 */
#include "Tessaline/CertContextList.h"

namespace tessaline {

CertContextList& CertContextList::operator=(CertContextList&& other) noexcept {
  if (this != &other) {
    Clear();
    contexts_ = std::move(other.contexts_);
    // Clearing the source explicitly keeps its destructor from freeing the adopted contexts a
    // second time.
    other.contexts_.clear();
  }
  return *this;
}

HRESULT CertContextList::AppendDuplicate(PCCERT_CONTEXT cert) {
  // The slot first, so that a list that cannot grow holds no stray
  // reference.
  contexts_.push_back(nullptr);
  PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(cert);
  if (duplicate == nullptr) {
    contexts_.pop_back();
    return HRESULT_FROM_WIN32(GetLastError());
  }
  contexts_.back() = duplicate;
  return S_OK;
}

HRESULT CertContextList::TakeAll(CertContextList* other) {
  if (other == this) return S_OK;
  contexts_.reserve(contexts_.size() + other->contexts_.size());
  contexts_.insert(contexts_.end(), other->contexts_.begin(), other->contexts_.end());
  // Pointers are copied, not duplicated, so OTHER is emptied without freeing anything and its
  // references pass to this list.
  other->contexts_.clear();
  return S_OK;
}

void CertContextList::Clear() {
  for (PCCERT_CONTEXT cert : contexts_) (void)CertFreeCertificateContext(cert);
  contexts_.clear();
}

}  // namespace tessaline
