# Compiles one function at a time that takes two locks of different objects, with the
# thread-safety analysis as the build runs it, and sees the compiler accept the stated order and
# refuse the reverse with a message that names both locks.
cmake_minimum_required(VERSION 3.25)

# name | the lock taken first | the lock taken second (each a scoped lock in a function of
# ShutDownSignalForTests, the driver session's friend for tests, with `session`, `events` and
# `client` at hand) | what the compiler must say ("" when it must accept it)
set(cases
  "event lock, then the handler's session lock|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(client.SessionLock())|"
  "event lock, then the handler's write lock|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(client.WriteLock())|"
  "event lock, then the shutdown lock|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(session.m_ShutDownLock)|"
  "handler's session lock, then the event lock|Platform::MutexLock a(client.SessionLock())|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_SessionLock'"
  "handler's write lock, then the event lock|Platform::MutexLock a(client.WriteLock())|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_WriteLock'"
  "shutdown lock, then the event lock|Platform::MutexLock a(session.m_ShutDownLock)|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_ShutDownLock'"
  "shutdown lock, then the shutdown attempt lock|Platform::MutexLock a(session.m_ShutDownLock)|Platform::MutexLock b(session.m_ShutDownAttemptLock)|mutex 'm_ShutDownAttemptLock' must be acquired before 'm_ShutDownLock'"
)

file(REMOVE_RECURSE "${SCRATCH_DIR}")
file(MAKE_DIRECTORY "${SCRATCH_DIR}")
set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 first)
  list(GET fields 2 second)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 3)
    list(GET fields 3 expected)
  endif()
  math(EXPR index "${index} + 1")
  set(source "${SCRATCH_DIR}/Planted${index}.cpp")
  file(WRITE "${source}" "#include \"jsonrpc/EventSession.h\"
#include \"session/TavrixDriverSession.h\"
#include \"websocket/WebSocketHandler.h\"

namespace QNM::Session {

struct ShutDownSignalForTests {
    static void Planted(TavrixDriverSession& session, JsonRpc::EventSession& events,
                        WebSocket::WebSocketHandler& client) {
        ${first};
        ${second};
    }
};

}  // namespace QNM::Session
")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wthread-safety
    -Wthread-safety-beta -Werror "-I${TAVRIX_SOURCE_DIR}" "${source}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "${name}: refused, but it is the stated order:\n${output}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "${name}: accepted, but it goes against the stated order\n")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "${name}: refused without \"${expected}\":\n${output}\n")
    endif()
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
