// Installing a key pair and its certificate touches the key container and,
// on Microsoft providers, the user's MY store: both live in the current
// user's database. Running those steps as one transaction means that a
// failure, or a process killed at any moment, leaves either everything as it
// was or everything done, never a key without the certificate that belongs
// to it.
#pragma once

#include <functional>

#include "platform/base/Result.h"

namespace tessaline {

// Runs STEPS inside one transaction of the current user's scope: what they
// change there is kept when they succeed and undone when they fail.
// Returns STEPS' result, or the error of beginning or committing the
// transaction. Transactions nest: an inner one is part of the outer one.
HRESULT RunAsOneUserTransaction(const std::function<HRESULT()>& steps);

}  // namespace tessaline
