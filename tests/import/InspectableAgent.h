// The agent with its enrolment state in view, for tests of the import
// operations.
#pragma once

#include "Tessaline/CryptoAgent.h"

namespace tessaline::test {

class InspectableAgent : public CCryptoAgent {
 public:
  using CCryptoAgent::deferred_import_result_;
  using CCryptoAgent::first_pending_container_;
  using CCryptoAgent::last_error_;
  using CCryptoAgent::second_pending_container_;
};

}  // namespace tessaline::test
