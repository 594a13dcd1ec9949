// The one exception policy: allocation may throw anywhere inside, but
// nothing thrown crosses an exported function. Each exported routine (a
// provider, certificate or registry function, a host request, a plug-in
// export, a public routine of the core) runs its body through this guard,
// which turns what was thrown into the routine's own failure value. Inside,
// code lets what it cannot handle propagate; the guard is used there only
// where a failure must be acted on at once (a container to remove again, a
// failure an enrolment defers) and nowhere else.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

namespace tessaline {

// Runs BODY and returns its result; running out of memory (std::bad_alloc,
// or std::length_error for a size no allocation can meet) returns
// OUT_OF_MEMORY instead, anything else thrown returns OTHERWISE.
template <typename Result, typename Body>
Result ExceptionBoundary(Body&& body, Result out_of_memory, Result otherwise) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  } catch (const std::length_error&) {
    return out_of_memory;
  } catch (...) {
    return otherwise;
  }
}

// The same where running out of memory is the only failure to report.
template <typename Result, typename Body>
Result ExceptionBoundary(Body&& body, Result out_of_memory) noexcept {
  return ExceptionBoundary(std::forward<Body>(body), out_of_memory, out_of_memory);
}

// For work that must never fail its caller, such as writing a trace line:
// runs BODY, and what it throws is dropped.
template <typename Body>
void DropExceptions(Body&& body) noexcept {
  (void)ExceptionBoundary(
      [&] {
        std::forward<Body>(body)();
        return true;
      },
      false);
}

}  // namespace tessaline
