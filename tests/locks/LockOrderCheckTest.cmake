# Compiles one function at a time that takes two locks of different objects, with the
# thread-safety analysis as the build runs it, and sees the compiler accept the stated order and
# refuse the reverse with a message that names both locks.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../common/CheckOutcome.cmake")

# name | the lock taken first | the lock taken second (each a scoped lock in a function of
# ShutDownSignalForTests, the driver session's friend for tests, with `session`, `events`,
# `client` and a message window `window` at hand) | what the compiler must say ("" when it must
# accept it)
set(cases
  "event lock, then the handler's session lock|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(client.SessionLock())|"
  "event lock, then the handler's write lock|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(client.WriteLock())|"
  "event lock, then the shutdown lock|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(session.m_ShutDownLock)|"
  "handler's session lock, then the event lock|Platform::MutexLock a(client.SessionLock())|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_SessionLock'"
  "handler's write lock, then the event lock|Platform::MutexLock a(client.WriteLock())|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_WriteLock'"
  "shutdown lock, then the event lock|Platform::MutexLock a(session.m_ShutDownLock)|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_ShutDownLock'"
  "shutdown lock, then the shutdown attempt lock|Platform::MutexLock a(session.m_ShutDownLock)|Platform::MutexLock b(session.m_ShutDownAttemptLock)|mutex 'm_ShutDownAttemptLock' must be acquired before 'm_ShutDownLock'"
  "handler's session lock, then its command queue's mutex|Platform::MutexLock a(client.SessionLock())|Platform::MutexLock b(client.CommandQueueLock())|"
  "handler's command queue's mutex, then its session lock|Platform::MutexLock a(client.CommandQueueLock())|Platform::MutexLock b(client.SessionLock())|mutex 'm_SessionLock' must be acquired before 'm_Mutex'"
  "handler's session lock, then its peer lock|Platform::MutexLock a(client.SessionLock())|Platform::MutexLock b(client.PeerLock())|"
  "handler's peer lock, then its session lock|Platform::MutexLock a(client.PeerLock())|Platform::MutexLock b(client.SessionLock())|mutex 'm_SessionLock' must be acquired before 'm_PeerLock'"
  "shutdown lock, then the command queue's mutex|Platform::MutexLock a(session.m_ShutDownLock)|Platform::MutexLock b(client.CommandQueueLock())|"
  "command queue's mutex, then the shutdown lock|Platform::MutexLock a(client.CommandQueueLock())|Platform::MutexLock b(session.m_ShutDownLock)|mutex 'm_ShutDownLock' must be acquired before 'm_Mutex'"
  "event lock, then the message window's queue mutex|Platform::RecursiveMutexLock a(events.EventLock())|Platform::MutexLock b(window.QueueMutex())|"
  "message window's queue mutex, then the event lock|Platform::MutexLock a(window.QueueMutex())|Platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_Mutex'"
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
#include \"platform/MessageWindow.h\"
#include \"session/TavrixDriverSession.h\"
#include \"websocket/WebSocketHandler.h\"

namespace QNM::Session {

struct ShutDownSignalForTests {
    static void Planted(TavrixDriverSession& session, JsonRpc::EventSession& events,
                        WebSocket::WebSocketHandler& client, Platform::MessageWindow& window) {
        ${first};
        ${second};
    }
};

}  // namespace QNM::Session
")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wthread-safety
    -Wthread-safety-beta -Werror "-I${TAVRIX_SOURCE_DIR}" "${source}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  tavrix_expect_check_outcome(failures "${name}" "${result}" "${output}" "${expected}")
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
