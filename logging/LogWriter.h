// The log front-end: LogWriter (one line per call) and FunctionTrace (entry and exit lines of a
// scope, one level deeper in between). Every line of the system goes through here into its
// channel's shared ring, stamped with time, a machine-wide entry id, thread id and depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "logging/LogEntryId.h"
#include "logging/LogText.h"

namespace QNM::Logging {

class EncryptedMemoryLogger;
template <class T>
class SharedMemoryLogger;
// The channel's shared ring logger (see LogSettings.h).
using LogWriterBackend = SharedMemoryLogger<EncryptedMemoryLogger>;

// The handle of one channel. Any thread may write at any time.
class LogWriter {
public:
    // Opens the entry-id section; unattached until Attach.
    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Joins the arguments (see LogText.h) into one line and stores it. False when the channel
    // is not attached (the line is dropped; its entry id is used up all the same).
    template <class... Args>
    bool Write(const Args&... args) {
        const std::size_t cap = TextCapacity();
        if (cap <= kStackLineCapacity) {
            // The usual record sizes: the line is built on the stack, without an allocation.
            FixedLine<kStackLineCapacity> line;
            (detail::AppendOne(line, args, cap), ...);
            return WriteLine(line.view());
        }
        return WriteLine(MakeLogTextCapped(cap, args...));
    }

    // Stores an already built line (cut to the record's text capacity).
    bool WriteLine(std::string_view text);

    // Longest text a record of this channel keeps; longer lines are cut. 0 when unattached.
    std::size_t TextCapacity() const;

    // Binds the writer to its channel's shared logger, on which the channel initialiser has run
    // (null detaches). Done before the writer is shared between threads.
    void Attach(LogWriterBackend* backend) { m_Logger = backend; }
    LogWriterBackend* Backend() const { return m_Logger; }
    LogEntryId& EntryId() { return m_EntryId; }

private:
    // Longest line Write builds on the stack (the library ring's default records hold 1015).
    static constexpr std::size_t kStackLineCapacity = 1024;

    LogWriterBackend* m_Logger = nullptr;  // set once before use; the ring logger is thread-safe
    LogEntryId m_EntryId;                  // any thread (atomic counter)
};

// The two channels of the process: the service's own lines and the task executor's. The first
// call attaches the channel to its shared ring; the channels live until the process ends.
LogWriter& ServiceLog();
LogWriter& LibraryLog();

// Number of trace scopes open on the calling thread (shared by all channels).
std::int32_t& TraceDepth();

// Scope trace: "-> name(args)" now, "<- name(args)..." when the scope ends.
class FunctionTrace {
public:
    template <class... Args>
    FunctionTrace(LogWriter& writer, bool expectsResult, const char* name, const Args&... args)
        : m_Writer(&writer) {
        // One string holds the entry line, then becomes the exit line in place.
        m_Line.reserve(64);
        m_Line = "-> ";
        m_Line += name;
        if constexpr (sizeof...(Args) == 0) {
            m_Line += "()";
        } else {
            const std::size_t cap = writer.TextCapacity();
            m_Line += '(';
            bool first = true;
            ((m_Line += first ? "" : ", ", first = false,
              detail::AppendOne(m_Line, args, m_Line.size() + cap)),
             ...);
            m_Line += ')';
        }
        m_Writer->WriteLine(m_Line);
        m_Line[0] = '<';
        m_Line[1] = '-';
        m_SignatureEnd = m_Line.size();
        if (expectsResult) m_Line += " :  Did not log a return.";
        ++TraceDepth();
    }
    ~FunctionTrace() {
        --TraceDepth();
        m_Writer->WriteLine(m_Line);
    }
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

    // Records the result for the exit line and hands it back unchanged.
    template <class T>
    T Returned(T value) {
        m_Line.resize(m_SignatureEnd);
        m_Line += " returned ";
        detail::AppendOne(m_Line, value, m_Line.size() + m_Writer->TextCapacity());
        return value;
    }

private:
    std::string m_Line;  // "<- name(args)" and its ending once the entry line is written
    std::size_t m_SignatureEnd = 0;  // length of "<- name(args)" in m_Line
    LogWriter* m_Writer;
};

}  // namespace QNM::Logging
