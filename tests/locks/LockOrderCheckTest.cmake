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
  "event lock, then the handler's session lock|platform::RecursiveMutexLock a(events.EventLock())|platform::MutexLock b(client.SessionLock())|"
  "event lock, then the handler's write lock|platform::RecursiveMutexLock a(events.EventLock())|platform::MutexLock b(client.WriteLock())|"
  "event lock, then the shutdown lock|platform::RecursiveMutexLock a(events.EventLock())|platform::MutexLock b(session.m_ShutDownLock)|"
  "handler's session lock, then the event lock|platform::MutexLock a(client.SessionLock())|platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_SessionLock'"
  "handler's write lock, then the event lock|platform::MutexLock a(client.WriteLock())|platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_WriteLock'"
  "shutdown lock, then the event lock|platform::MutexLock a(session.m_ShutDownLock)|platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_ShutDownLock'"
  "shutdown lock, then the shutdown attempt lock|platform::MutexLock a(session.m_ShutDownLock)|platform::MutexLock b(session.m_ShutDownAttemptLock)|mutex 'm_ShutDownAttemptLock' must be acquired before 'm_ShutDownLock'"
  "handler's session lock, then its command queue's mutex|platform::MutexLock a(client.SessionLock())|platform::MutexLock b(client.CommandQueueLock())|"
  "handler's command queue's mutex, then its session lock|platform::MutexLock a(client.CommandQueueLock())|platform::MutexLock b(client.SessionLock())|mutex 'm_SessionLock' must be acquired before 'm_Mutex'"
  "handler's session lock, then its peer lock|platform::MutexLock a(client.SessionLock())|platform::MutexLock b(client.PeerLock())|"
  "handler's peer lock, then its session lock|platform::MutexLock a(client.PeerLock())|platform::MutexLock b(client.SessionLock())|mutex 'm_SessionLock' must be acquired before 'm_PeerLock'"
  "shutdown lock, then the command queue's mutex|platform::MutexLock a(session.m_ShutDownLock)|platform::MutexLock b(client.CommandQueueLock())|"
  "command queue's mutex, then the shutdown lock|platform::MutexLock a(client.CommandQueueLock())|platform::MutexLock b(session.m_ShutDownLock)|mutex 'm_ShutDownLock' must be acquired before 'm_Mutex'"
  "event lock, then the message window's queue mutex|platform::RecursiveMutexLock a(events.EventLock())|platform::MutexLock b(window.QueueMutex())|"
  "message window's queue mutex, then the event lock|platform::MutexLock a(window.QueueMutex())|platform::RecursiveMutexLock b(events.EventLock())|mutex 'm_EventLock' must be acquired before 'm_Mutex'"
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

struct ShutDownSignalForTests {
    static void Planted(TavrixDriverSession& session, EventSession& events,
                        WebSocketHandler& client, platform::MessageWindow& window) {
        ${first};
        ${second};
    }
};
")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -Wthread-safety
    -Wthread-safety-beta -Werror "-I${TAVRIX_SOURCE_DIR}" "${source}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  tavrix_expect_check_outcome(failures "${name}" "${result}" "${output}" "${expected}")
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
