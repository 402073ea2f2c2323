// QNM::Logging::MemoryLogger: log lines as fixed-size records in a ring shared by several
// processes, slots drawn lock-free, with dumps of the newest records to files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "logging/ByteBuffer.h"
#include "logging/RingLayout.h"
#include "platform/ThreadSafety.h"

namespace QNM::Logging {

// Payload bytes of a ring of `count` records of `length` text bytes (both clamped).
inline std::uint64_t RingSize(std::int64_t count, std::int64_t length) {
    return Ring::RingSize(count, length);
}

class MemoryLogger {
public:
    MemoryLogger() = default;
    MemoryLogger(const MemoryLogger&) = delete;
    MemoryLogger& operator=(const MemoryLogger&) = delete;

    // Writes the output form of the used records of age index first <= i < last to a file;
    // no file when the range holds none. False when the file cannot be opened.
    virtual bool SaveToFile(const std::string& fileName, std::uint32_t first, std::uint32_t last);
    // Waits for the dump threads this logger started.
    virtual ~MemoryLogger();

    // Attaches to a ring whose header is already written. A header that does not fit `size`
    // bytes (N outside 1000..1000000, a text length this logger cannot hold, or records past
    // the end) is refused: false, and the logger stays unattached (AttachError() says why).
    bool Attach(void* ring, std::size_t size, std::uint32_t* lock);
    // Attaches and writes a new header (records untouched); false when the ring does not fit.
    bool AttachAndInitialize(void* ring, std::size_t size, std::int64_t count, std::int64_t length,
                             std::uint32_t* lock);
    void InitializeHeader(std::int64_t count, std::int64_t length);
    void SetLock(std::uint32_t* lock) { m_Lock = lock; }
    // Forgets the ring (it stays mapped by its owner).
    void Detach();

    bool IsAttached() const { return m_Ring != nullptr; }
    const std::string& AttachError() const { return m_AttachError; }

    // Stores one line; false when not attached. Texts longer than the record holds are cut.
    bool Write(std::int64_t time, std::uint32_t entryId, std::uint32_t threadId,
               std::uint32_t depth, std::string_view text);
    bool Write(std::int64_t time, std::uint32_t entryId, std::uint32_t threadId,
               std::uint32_t depth, const char* text) {
        return Write(time, entryId, threadId, depth, std::string_view(text ? text : ""));
    }

    // The slot for the next record (compare-and-swap on the header's LastSlot).
    std::uint32_t NextSlot();
    // Record of age index i (0 oldest, N - 1 newest); null when not attached or out of range.
    const unsigned char* RecordAt(std::uint32_t i) const;
    bool IsUsed(std::uint32_t i) const;
    void WriteRecord(std::ostream& stream, std::uint32_t i) const;
    // Every used record, oldest first, in its output form. Takes no lock.
    void WriteAll(std::ostream& stream) const;

    // The ring's text length L and record count N (0 when not attached).
    std::uint32_t RecordTextLength() const { return m_Ring ? m_TextLength : 0; }
    std::uint32_t RecordCount() const { return m_Ring ? m_RecordCount : 0; }
    // Longest text a record keeps whole.
    virtual std::size_t TextCapacity() const { return m_Ring ? m_TextLength - 1 : 0; }

    // With folder and prefix: remember them and arm the dump slot. With either empty: disarm
    // the ring's dump slot and forget them.
    void SetAutoSave(const std::string& folder, const std::string& prefix)
        TAVRIX_EXCLUDES(m_DumpMutex);
    void ArmDumpSlot();
    // Hands a snapshot of the ring to a new detached thread that writes the dump file.
    bool StartDump(std::unique_ptr<MemoryLogger> logger, std::unique_ptr<Util::ByteBuffer> snapshot,
                   std::int64_t time, std::uint32_t entryId, std::uint32_t slot)
        TAVRIX_EXCLUDES(m_DumpMutex);
    void ReapFinishedDumps() TAVRIX_EXCLUDES(m_DumpMutex);
    void WaitForDumps() TAVRIX_EXCLUDES(m_DumpMutex);
    // The folder this logger's dumps go to, with a trailing separator: the folder given to
    // SetAutoSave when it is a full path, else the fixed dump folder (FixedDumpFolder). A dump
    // is never written to the process's current directory (a service's is the system folder),
    // whoever arms the ring's dump slot.
    std::string DumpFolder() const TAVRIX_EXCLUDES(m_DumpMutex);
    // The dump folder of every process that gives none of its own: "Veltrana/Logging/Dumps" in
    // the common data folder, without a trailing separator. It is not made here: the service
    // makes it, with the access list of its data folders; while it is missing, dumps are lost.
    static std::string FixedDumpFolder();
    // The folder a dump given `folder` goes to, with a trailing separator (see DumpFolder).
    static std::string DumpFolderFor(const std::string& folder);

    // The output form of one record: here one text line ending in "\n".
    virtual Util::ByteBuffer FormatRecord(const unsigned char* record) const;
    // The readable text line of one record (deciphered where the ring is enciphered).
    virtual std::string PlainLine(const unsigned char* record) const;
    // The record's own text alone, up to its NUL (deciphered where the ring is enciphered);
    // false, with a text saying so, when it cannot be deciphered.
    virtual bool RecordText(const unsigned char* record, std::string& text) const;
    // Record in slot s; null when not attached or out of range.
    const unsigned char* RecordAtSlot(std::uint32_t slot) const;
    // A new, unattached logger of the same class.
    virtual std::unique_ptr<MemoryLogger> CreateEmpty() const;

    // The header's LastSlot and DumpSlot (atomic reads); 0 / none when not attached.
    std::uint32_t LastSlot() const;
    std::uint32_t DumpSlot() const;

    // Builds the dump file name for a record's time and entry id.
    static std::string DumpFileName(const std::string& folder, const std::string& prefix,
                                    std::int64_t time, std::uint32_t entryId);
    // The plain text line of a record with text area length `textLength`.
    static std::string FormatPlainLine(const unsigned char* record, std::uint32_t textLength);

protected:
    // Last change to a finished work record (L + 20 bytes) before it is copied into its slot.
    virtual void PrepareRecord(unsigned char* record) const;
    // Whether this logger can hold records with text areas of `textLength` bytes.
    virtual bool AcceptsTextLength(std::uint32_t textLength) const { return textLength >= 1; }

private:
    bool Validate(std::size_t size);
    std::atomic_ref<std::uint32_t> HeaderWord(std::uint32_t offset) const;
    bool TakeShared();
    void ReleaseShared();
    bool TakeExclusive();
    void ReleaseExclusive();
    // Dump at the dump slot; returns whether this writer still holds its shared hold.
    bool Snapshot(std::int64_t time, std::uint32_t entryId, std::uint32_t slot, bool sharedHeld);
    // The whole section as it stands, for a dump.
    std::unique_ptr<Util::ByteBuffer> CopyRing() const;

    unsigned char* m_Ring = nullptr;  // set while attaching, before the logger is shared
    std::size_t m_RingSize = 0;
    // Where this writer's dumps go and how their files are named, and the end flags of its
    // dump threads; held only to set, copy or reap them (never while the ring's lock word is
    // taken or a dump is written).
    mutable Platform::Mutex m_DumpMutex{Platform::ListedLock::DumpSettings};
    std::string m_DumpFolder TAVRIX_GUARDED_BY(m_DumpMutex);
    std::string m_DumpPrefix TAVRIX_GUARDED_BY(m_DumpMutex);
    std::uint32_t* m_Lock = nullptr;  // the ring's lock word; set while attaching
    std::list<std::unique_ptr<std::atomic<bool>>> m_DumpFlags TAVRIX_GUARDED_BY(m_DumpMutex);

    // The geometry checked at attach time; the header is not trusted afterwards.
    std::uint32_t m_TextLength = 0;
    std::uint32_t m_RecordCount = 0;
    std::uint32_t m_FirstRecordOffset = 0;
    // Set when the lock word stayed held far too long (its holder died): written without it.
    std::atomic<bool> m_LockAbandoned{false};
    std::string m_AttachError;
};

// The body of a dump thread: writes the snapshot's newest records to the dump file.
void DumpJob(std::unique_ptr<MemoryLogger> logger, std::unique_ptr<Util::ByteBuffer> snapshot,
             std::atomic<bool>* flag, std::string prefix, std::string folder, std::int64_t time,
             std::uint32_t entryId, std::uint32_t slot);

}  // namespace QNM::Logging
