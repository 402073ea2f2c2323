// The ring logger: slot choice, record copy, the ring lock word, output lines and dumps.
#include "logging/MemoryLogger.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace QNM::Logging {

namespace {

// Layout of the ring lock word: bit 31 is the exclusive hold, the low 16 bits count shared
// holders, and bits 16 to 30 are waited on here but never set. Three writers inside give
// 0x00000003; a dump claiming the word then makes it 0x80000003.
constexpr std::uint32_t kExclusiveBit = 0x80000000u;
constexpr std::uint32_t kUpperBits = 0xFFFF0000u;
// TakeShared waits while one of these bits is set, since kUpperBits covers them, and TakeExclusive
// waits for them to clear after it has set its own bit.
constexpr std::uint32_t kForeignBits = 0x7FFF0000u;
constexpr std::uint32_t kSharedBits = 0x0000FFFFu;
// A lock word held longer than this belongs to a process that died holding it.
constexpr auto kLockPatience = std::chrono::seconds(2);
// Records up to this size are built on the stack.
constexpr std::size_t kStackRecord = 2048;

// Spins, yielding now and then, until the patience runs out.
class Spinner {
public:
    // The clock is read only on every 1024th call, to keep the spin cheap. Call 1024 records the
    // start and call 2048 is the first that can return false, so the patience counts from the
    // first clock reading, not from the first spin.
    bool Wait() {
        ++m_Spins;
        if ((m_Spins & 63) == 0) std::this_thread::yield();
        if ((m_Spins & 1023) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (m_Start == std::chrono::steady_clock::time_point{}) {
                m_Start = now;
            } else if (now - m_Start > kLockPatience) {
                return false;
            }
        }
        return true;
    }

private:
    std::uint64_t m_Spins = 0;
    // The zero time point means that the clock has not been read yet. One Spinner serves a whole
    // lock attempt, so all phases of TakeExclusive share a single allowance of patience.
    std::chrono::steady_clock::time_point m_Start{};
};

// Times count 100 ns units, 10,000,000 to the second. A time of 12345678 splits into 1 second and
// 1234 % 1000 = 234 milliseconds. The fraction is taken here because ToLocalTime is handed whole
// seconds only.
void AppendLocalStamp(std::string& out, std::int64_t time) {
    const std::int64_t seconds = time / 10000000;
    std::int64_t milliseconds = (time / 10000) % 1000;
    // The remainder of a negative time is negative in C++, and a minus sign would spoil the
    // three-digit field.
    if (milliseconds < 0) milliseconds = -milliseconds;
    Platform::LocalTime local;
    Platform::ToLocalTime(seconds * 10000000, local);
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, "%d/%02d/%02d %02d:%02d:%02d.%03d",
                                local.year, local.month, local.day, local.hour, local.minute,
                                local.second, static_cast<int>(milliseconds));
    out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

// The dump threads are detached and hold raw pointers to flags in m_DumpFlags, so the list must
// not be freed before each of them has set its flag.
MemoryLogger::~MemoryLogger() {
    WaitForDumps();
}

// Callers check m_Ring first and pass an offset that is a multiple of 4. Other processes change
// these words through their own mappings, hence the atomic access.
std::atomic_ref<std::uint32_t> MemoryLogger::HeaderWord(std::uint32_t offset) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_Ring + offset));
}

// Checks the header before its numbers are used for addressing, then keeps them in members. Later
// address arithmetic uses those copies, so a header damaged after attaching cannot move a record
// access outside the section.
bool MemoryLogger::Validate(std::size_t size) {
    const auto refuse = [this](const std::string& why) {
        // A null m_Ring is what marks the logger as unattached. Write, RecordAt, LastSlot and the
        // others test it, so a refused ring is never touched again.
        m_Ring = nullptr;
        m_RingSize = 0;
        m_TextLength = m_RecordCount = m_FirstRecordOffset = 0;
        m_AttachError = "ring refused: " + why;
        return false;
    };
    if (m_Ring == nullptr) return refuse("no memory");
    // The header words are used through 32-bit atomic references, which need this alignment.
    if (reinterpret_cast<std::uintptr_t>(m_Ring) % 4 != 0) return refuse("misaligned");
    if (size < Ring::kHeaderSize) {
        return refuse("section of " + std::to_string(size) + " bytes is smaller than the header");
    }
    const std::uint32_t length = Ring::LoadU32(m_Ring + Ring::kTextLengthOffset);
    const std::uint32_t count = Ring::LoadU32(m_Ring + Ring::kRecordCountOffset);
    const std::uint32_t first = Ring::LoadU32(m_Ring + Ring::kFirstRecordOffsetOffset);
    // The lower bound also keeps m_RecordCount - 1 in NextSlot from wrapping below zero.
    if (count < Ring::kMinRecords || count > Ring::kMaxRecords) {
        return refuse("record count " + std::to_string(count) + " outside 1000..1000000");
    }
    if (!AcceptsTextLength(length)) {
        return refuse("text length " + std::to_string(length) + " not usable by this logger");
    }
    if (first < Ring::kHeaderSize) {
        return refuse("first record offset " + std::to_string(first) + " inside the header");
    }
    // Computed in 64 bits: a million records with a large damaged text length would overflow 32
    // bits and could then seem to fit.
    const std::uint64_t end =
        std::uint64_t{first} +
        std::uint64_t{count} * (std::uint64_t{length} + Ring::kRecordFixedSize);
    if (end > size) {
        return refuse(std::to_string(count) + " records of " + std::to_string(length) +
                      " bytes at offset " + std::to_string(first) + " end past the section's " +
                      std::to_string(size) + " bytes");
    }
    m_RingSize = size;
    m_TextLength = length;
    m_RecordCount = count;
    m_FirstRecordOffset = first;
    m_AttachError.clear();
    return true;
}

bool MemoryLogger::Attach(void* ring, std::size_t size, std::uint32_t* lock) {
    m_Lock = lock;
    m_Ring = static_cast<unsigned char*>(ring);
    return Validate(size);
}

bool MemoryLogger::AttachAndInitialize(void* ring, std::size_t size, std::int64_t count,
                                       std::int64_t length, std::uint32_t* lock) {
    m_Lock = lock;
    m_Ring = static_cast<unsigned char*>(ring);
    // InitializeHeader compares the needed size with m_RingSize, so it has to be set before that
    // call.
    m_RingSize = size;
    if (m_Ring == nullptr || RingSize(count, length) > size ||
        reinterpret_cast<std::uintptr_t>(m_Ring) % 4 != 0) {
        m_Ring = nullptr;
        m_RingSize = 0;
        m_AttachError = "ring refused: " + std::to_string(size) + " bytes cannot hold " +
                        std::to_string(count) + " records of " + std::to_string(length) + " bytes";
        return false;
    }
    InitializeHeader(count, length);
    return Validate(size);
}

// Rewrites the header of a ring already bound, and does nothing when there is no ring or the
// clamped geometry does not fit. The closing Validate refreshes the cached geometry, which would
// otherwise still describe the old header.
void MemoryLogger::InitializeHeader(std::int64_t count, std::int64_t length) {
    if (m_Ring == nullptr || RingSize(count, length) > m_RingSize) return;
    const std::uint32_t n = Ring::ClampCount(count);
    const std::uint32_t l = Ring::ClampLength(length);
    Ring::StoreU32(m_Ring + Ring::kRecordCountOffset, n);
    Ring::StoreU32(m_Ring + Ring::kVersionOffset, Ring::kVersion);
    Ring::StoreU32(m_Ring + Ring::kTextLengthOffset, l);
    Ring::StoreU32(m_Ring + Ring::kFirstRecordOffsetOffset, Ring::kHeaderSize);
    // LastSlot names the slot drawn last, so starting at n - 1 makes the first NextSlot wrap to 0.
    // With n = 1000, 999 is stored and the first record goes to slot 0.
    HeaderWord(Ring::kLastSlotOffset).exchange(n - 1);
    HeaderWord(Ring::kDumpSlotOffset).exchange(Ring::kNoDumpSlot);
    Ring::StoreU32(m_Ring + Ring::kInitialisedOffset, 1);
    Validate(m_RingSize);
}

// The cached geometry stays behind, but RecordCount and RecordTextLength report 0 as soon as
// m_Ring is null.
void MemoryLogger::Detach() {
    m_Ring = nullptr;
    m_RingSize = 0;
    m_Lock = nullptr;
}

std::uint32_t MemoryLogger::LastSlot() const {
    return m_Ring ? HeaderWord(Ring::kLastSlotOffset).load(std::memory_order_acquire) : 0;
}

std::uint32_t MemoryLogger::DumpSlot() const {
    return m_Ring ? HeaderWord(Ring::kDumpSlotOffset).load(std::memory_order_acquire)
                  : Ring::kNoDumpSlot;
}

// ---- the ring lock word ----

bool MemoryLogger::TakeShared() {
    if (m_Lock == nullptr || m_LockAbandoned.load(std::memory_order_relaxed)) return false;
    std::atomic_ref<std::uint32_t> word(*m_Lock);
    Spinner spinner;
    std::uint32_t v = word.load(std::memory_order_relaxed);
    for (;;) {
        if ((v & kUpperBits) == 0) {
            // A failed exchange reloads v, so the loop tests the fresh value at once. Losing a
            // race to another writer does not count against the patience; only a held word does.
            if (word.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
                return true;
            }
            continue;
        }
        if (!spinner.Wait()) {
            // From here on this logger no longer tries the lock, so one stuck holder costs a
            // single wait rather than one for each line.
            m_LockAbandoned.store(true, std::memory_order_relaxed);
            return false;
        }
        v = word.load(std::memory_order_relaxed);
    }
}

// Call this only after TakeShared returned true or Snapshot handed the hold back. Without a
// counted hold the subtraction would borrow from the upper bits.
void MemoryLogger::ReleaseShared() {
    std::atomic_ref<std::uint32_t>(*m_Lock).fetch_sub(1, std::memory_order_release);
}

// Works in two steps: claim bit 31, which keeps new shared holders out, then wait for those
// already inside to leave. The caller must not have a shared hold of its own, or the count could
// never reach zero.
bool MemoryLogger::TakeExclusive() {
    if (m_Lock == nullptr || m_LockAbandoned.load(std::memory_order_relaxed)) return false;
    std::atomic_ref<std::uint32_t> word(*m_Lock);
    Spinner spinner;
    std::uint32_t v = word.load(std::memory_order_relaxed);
    for (;;) {
        if ((v & kExclusiveBit) == 0) {
            if (word.compare_exchange_weak(v, v + kExclusiveBit, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
                break;
            }
            continue;
        }
        if (!spinner.Wait()) {
            m_LockAbandoned.store(true, std::memory_order_relaxed);
            return false;
        }
        v = word.load(std::memory_order_relaxed);
    }
    for (std::uint32_t mask : {kSharedBits, kForeignBits}) {
        while ((word.load(std::memory_order_acquire) & mask) != 0) {
            if (!spinner.Wait()) {
                // The claimed bit is given back before giving up; left set, it would block the
                // writers of all processes using this word.
                ReleaseExclusive();
                m_LockAbandoned.store(true, std::memory_order_relaxed);
                return false;
            }
        }
    }
    return true;
}

void MemoryLogger::ReleaseExclusive() {
    // Adding bit 31 to a word that has it set overflows and clears just that bit: 0x80000001
    // becomes 0x00000001. The shared count survives, which Snapshot relies on.
    std::atomic_ref<std::uint32_t>(*m_Lock).fetch_add(kExclusiveBit, std::memory_order_release);
}

// ---- writing ----

std::uint32_t MemoryLogger::NextSlot() {
    if (m_Ring == nullptr) return 0;
    auto last = HeaderWord(Ring::kLastSlotOffset);
    // On failure the exchange below puts the current value into a, so the next slot is worked out
    // again and two writers do not get the same one from the same draw.
    std::uint32_t a = last.load(std::memory_order_relaxed);
    for (;;) {
        // A slot index at or past N (a damaged header) starts the ring over.
        const std::uint32_t r = a >= m_RecordCount - 1 ? 0 : a + 1;
        if (last.compare_exchange_weak(a, r, std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
            return r;
        }
    }
}

bool MemoryLogger::Write(std::int64_t time, std::uint32_t entryId, std::uint32_t threadId,
                         std::uint32_t depth, std::string_view text) {
    if (m_Ring == nullptr) return false;
    // The hold covers both drawing the slot and copying the record, so an exclusive holder sees no
    // half-copied record. When it cannot be had, the line is still written, without it.
    bool shared = TakeShared();
    const std::uint32_t slot = NextSlot();

    const std::size_t length = m_TextLength;
    const std::size_t recordSize = length + Ring::kRecordFixedSize;
    unsigned char stackRecord[kStackRecord];
    std::vector<unsigned char> heapRecord;
    unsigned char* work = stackRecord;
    if (recordSize > kStackRecord) {
        heapRecord.resize(recordSize);
        work = heapRecord.data();
    }
    // Zeroing gives the text its terminating NUL and leaves no stale stack bytes in the shared
    // ring.
    std::memset(work, 0, recordSize);
    Ring::StoreI64(work + Ring::kTimeOffset, time);
    Ring::StoreU32(work + Ring::kEntryIdOffset, entryId);
    Ring::StoreU32(work + Ring::kThreadIdOffset, threadId);
    Ring::StoreU16(work + Ring::kDepthOffset, static_cast<std::uint16_t>(depth));
    // One byte is kept for the NUL: with a text length of 256, a text of 300 bytes is cut to 255.
    const std::size_t kept = text.size() < length - 1 ? text.size() : length - 1;
    if (kept != 0) std::memcpy(work + Ring::kTextOffset, text.data(), kept);
    PrepareRecord(work);

    unsigned char* target = m_Ring + m_FirstRecordOffset + std::size_t{slot} * recordSize;
    std::memcpy(target, work, Ring::kWrittenFixedBytes);
    // The whole text area is copied, not just the kept bytes. This wipes the tail of the slot's
    // previous text and carries over whatever PrepareRecord changed.
    std::memcpy(target + Ring::kTextOffset, work + Ring::kTextOffset, length);

    // Tested after the copy, so the snapshot includes the record that triggered it. Snapshot may
    // lose the shared hold, so its result decides whether there is one to release.
    if (slot == HeaderWord(Ring::kDumpSlotOffset).load(std::memory_order_acquire)) {
        shared = Snapshot(time, entryId, slot, shared);
    }
    if (shared) ReleaseShared();
    return true;
}

bool MemoryLogger::Snapshot(std::int64_t time, std::uint32_t entryId, std::uint32_t slot,
                            bool sharedHeld) {
    ReapFinishedDumps();
    // TakeExclusive waits for the shared count to drop to zero, so this writer's own hold has to
    // go first.
    if (sharedHeld) ReleaseShared();
    const bool exclusive = TakeExclusive();
    try {
        StartDump(CreateEmpty(), CopyRing(), time, entryId, slot);
    } catch (...) {
        // No memory for the snapshot: this dump is lost, the writers go on.
    }
    // Done even when the dump was lost, so that the trigger moves on to its next position.
    ArmDumpSlot();
    if (!exclusive) return false;
    // The shared hold is taken back while bit 31 is still set, so no other exclusive holder can
    // slip in between. The word goes from 0x80000000 to 0x80000001, and the release leaves
    // 0x00000001.
    if (sharedHeld) std::atomic_ref<std::uint32_t>(*m_Lock).fetch_add(1, std::memory_order_relaxed);
    ReleaseExclusive();
    return sharedHeld;
}

std::unique_ptr<Util::ByteBuffer> MemoryLogger::CopyRing() const {
    // The header words change without the ring lock (a process arming its dump slot, a
    // writer drawing a slot), so they are read one by one as atomics; the records below are
    // still when the exclusive hold is taken.
    auto copy = std::make_unique<Util::ByteBuffer>(m_RingSize);
    unsigned char* out = copy->Data();
    for (std::uint32_t offset = 0; offset < Ring::kHeaderSize; offset += 4) {
        const std::uint32_t word = HeaderWord(offset).load(std::memory_order_acquire);
        std::memcpy(out + offset, &word, sizeof word);
    }
    // Copying to the end of the section keeps every offset valid, so the dump thread can attach to
    // the copy as to a live ring. Validate has already ensured that the size is not below the
    // header's.
    std::memcpy(out + Ring::kHeaderSize, m_Ring + Ring::kHeaderSize,
                m_RingSize - Ring::kHeaderSize);
    return copy;
}

void MemoryLogger::PrepareRecord(unsigned char* /*record*/) const {}

// ---- reading ----

const unsigned char* MemoryLogger::RecordAt(std::uint32_t i) const {
    if (m_Ring == nullptr || i >= m_RecordCount) return nullptr;
    // The slot after LastSlot is the oldest. With 1000 records and LastSlot 4, index 0 gives slot
    // 5 and index 999 gives slot 4. The 64-bit sum and the modulo keep even a damaged LastSlot in
    // range.
    const std::uint64_t slot = (std::uint64_t{i} + LastSlot() + 1) % m_RecordCount;
    return m_Ring + m_FirstRecordOffset +
           slot * (std::uint64_t{m_TextLength} + Ring::kRecordFixedSize);
}

// A time of zero marks a slot as never written, so a record stored with time 0 is passed over by
// the output methods too.
bool MemoryLogger::IsUsed(std::uint32_t i) const {
    const unsigned char* record = RecordAt(i);
    return record != nullptr && Ring::LoadI64(record + Ring::kTimeOffset) != 0;
}

void MemoryLogger::WriteRecord(std::ostream& stream, std::uint32_t i) const {
    if (!IsUsed(i)) return;
    const Util::ByteBuffer out = FormatRecord(RecordAt(i));
    if (out.Size() != 0) {
        stream.write(reinterpret_cast<const char*>(out.Data()),
                     static_cast<std::streamsize>(out.Size()));
    }
}

// Each index is resolved against the current LastSlot, so lines written meanwhile shift the ages.
// Dumps avoid this by reading a private copy.
void MemoryLogger::WriteAll(std::ostream& stream) const {
    for (std::uint32_t i = 0; i < RecordCount(); ++i) WriteRecord(stream, i);
}

std::string MemoryLogger::FormatPlainLine(const unsigned char* record, std::uint32_t textLength) {
    const std::int64_t time = Ring::LoadI64(record + Ring::kTimeOffset);
    const std::uint32_t entryId = Ring::LoadU32(record + Ring::kEntryIdOffset);
    const std::uint32_t threadId = Ring::LoadU32(record + Ring::kThreadIdOffset);
    const std::uint16_t depth = Ring::LoadU16(record + Ring::kDepthOffset);
    const char* text = reinterpret_cast<const char*>(record + Ring::kTextOffset);
    // The search is bounded by the text area, so a record without a NUL yields the full area
    // instead of running into the next record.
    const void* end = std::memchr(text, 0, textLength);
    const std::size_t textSize =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : textLength;

    std::string line;
    line.reserve(48 + 2 * std::size_t{depth} + textSize);
    AppendLocalStamp(line, time);
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, " %010u 0x%08x ", entryId, threadId);
    line.append(buffer, static_cast<std::size_t>(n));
    // Two spaces for each open trace scope: depth 3 indents the text by six.
    line.append(2 * std::size_t{depth}, ' ');
    line.append(text, textSize);
    line.push_back('\n');
    return line;
}

Util::ByteBuffer MemoryLogger::FormatRecord(const unsigned char* record) const {
    const std::string line = FormatPlainLine(record, m_TextLength);
    return Util::ByteBuffer(line.data(), line.size());
}

std::string MemoryLogger::PlainLine(const unsigned char* record) const {
    return FormatPlainLine(record, m_TextLength);
}

bool MemoryLogger::RecordText(const unsigned char* record, std::string& text) const {
    const char* start = reinterpret_cast<const char*>(record + Ring::kTextOffset);
    const void* end = std::memchr(start, 0, m_TextLength);
    text.assign(start, end ? static_cast<std::size_t>(static_cast<const char*>(end) - start)
                           : m_TextLength);
    return true;
}

const unsigned char* MemoryLogger::RecordAtSlot(std::uint32_t slot) const {
    if (m_Ring == nullptr || slot >= m_RecordCount) return nullptr;
    return m_Ring + m_FirstRecordOffset +
           std::uint64_t{slot} * (std::uint64_t{m_TextLength} + Ring::kRecordFixedSize);
}

// Being virtual, this gives the dump thread a logger that reads and formats the snapshot's records
// the way the writing class does.
std::unique_ptr<MemoryLogger> MemoryLogger::CreateEmpty() const {
    return std::make_unique<MemoryLogger>();
}

// ---- dumps ----

void MemoryLogger::SetAutoSave(const std::string& folder, const std::string& prefix) {
    if (!folder.empty() && !prefix.empty()) {
        {
            Platform::MutexLock hold(m_DumpMutex);
            m_DumpFolder = folder;
            m_DumpPrefix = prefix;
        }
        // Armed only after the folder and prefix are stored, so a dump triggered at once finds
        // them. The slot lives in the shared header, so arming or disarming acts on every process
        // attached to the ring.
        ArmDumpSlot();
        return;
    }
    if (m_Ring != nullptr) HeaderWord(Ring::kDumpSlotOffset).exchange(Ring::kNoDumpSlot);
    Platform::MutexLock hold(m_DumpMutex);
    m_DumpFolder.clear();
    m_DumpPrefix.clear();
}

// Places the trigger kDumpDistance slots behind the newest record, so N - kDumpDistance further
// lines are written before it is hit. If the distance were 10, with N = 1000 and LastSlot 500, the
// trigger would be slot 490, reached after 990 lines.
void MemoryLogger::ArmDumpSlot() {
    if (m_Ring == nullptr) return;
    const std::uint32_t n = m_RecordCount;
    std::uint32_t next;
    if (HeaderWord(Ring::kDumpSlotOffset).load(std::memory_order_acquire) == Ring::kNoDumpSlot) {
        // With a fresh header the first line goes to slot 0, so this slot is also hit after N -
        // kDumpDistance lines.
        next = n - 1 - Ring::kDumpDistance;
    } else {
        next = static_cast<std::uint32_t>(
            (std::uint64_t{LastSlot() % n} + n - Ring::kDumpDistance) % n);
    }
    HeaderWord(Ring::kDumpSlotOffset).exchange(next);
}

namespace {

std::string FolderWithSeparator(const std::string& folder) {
    // An empty folder stays empty; adding a separator would turn it into the root directory.
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
    return folder + Platform::kPathSeparator;
}

}  // namespace

std::string MemoryLogger::FixedDumpFolder() {
    return Platform::CommonDataFolder() + Platform::NativePath("/Veltrana/Logging/Dumps");
}

std::string MemoryLogger::DumpFolderFor(const std::string& folder) {
    return FolderWithSeparator(Platform::IsAbsolutePath(folder) ? folder : FixedDumpFolder());
}

std::string MemoryLogger::DumpFolder() const {
    Platform::MutexLock hold(m_DumpMutex);
    return DumpFolderFor(m_DumpFolder);
}

bool MemoryLogger::StartDump(std::unique_ptr<MemoryLogger> logger,
                             std::unique_ptr<Util::ByteBuffer> snapshot, std::int64_t time,
                             std::uint32_t entryId, std::uint32_t slot) {
    Platform::MutexLock hold(m_DumpMutex);
    // The flag has its own allocation, so its address holds while the list changes. The entry must
    // stay until the thread has set it.
    m_DumpFlags.push_back(std::make_unique<std::atomic<bool>>(false));
    std::atomic<bool>* flag = m_DumpFlags.back().get();
    try {
        // The folder is resolved on the dump thread, not under the ring's exclusive hold.
        std::thread(DumpJob, std::move(logger), std::move(snapshot), flag, m_DumpPrefix,
                    m_DumpFolder, time, entryId, slot)
            .detach();
    } catch (...) {
        // No thread: this dump is lost.
        m_DumpFlags.pop_back();
        return false;
    }
    return true;
}

void MemoryLogger::ReapFinishedDumps() {
    Platform::MutexLock hold(m_DumpMutex);
    // The acquire load pairs with the release store in DumpJob, which does not touch the flag
    // after that, so the entry can be freed.
    m_DumpFlags.remove_if([](const auto& flag) { return flag->load(std::memory_order_acquire); });
}

// Yields with the mutex held. This does not deadlock, because DumpJob works on a logger of its own
// and never takes this one's mutex.
void MemoryLogger::WaitForDumps() {
    Platform::MutexLock hold(m_DumpMutex);
    while (!m_DumpFlags.empty()) {
        if (m_DumpFlags.front()->load(std::memory_order_acquire)) {
            m_DumpFlags.pop_front();
        } else {
            std::this_thread::yield();
        }
    }
}

std::string MemoryLogger::DumpFileName(const std::string& folder, const std::string& prefix,
                                       std::int64_t time, std::uint32_t entryId) {
    Platform::LocalTime local;
    Platform::ToLocalTime((time / 10000000) * 10000000, local);
    char buffer[64];
    const int n =
        std::snprintf(buffer, sizeof buffer, "-%04d%02d%02d-%02d%02d%02d-%010u.log", local.year,
                      local.month, local.day, local.hour, local.minute, local.second, entryId);
    // The folder must already end in a separator, as DumpFolderFor provides. The entry id tells
    // apart dumps of the same second, as in "-20240507-090302-0000000042.log".
    return folder + prefix + std::string(buffer, static_cast<std::size_t>(n));
}

bool MemoryLogger::SaveToFile(const std::string& fileName, std::uint32_t first,
                              std::uint32_t last) {
    if (last > RecordCount()) last = RecordCount();
    std::ofstream file;
    for (std::uint32_t i = first; i < last; ++i) {
        if (!file.is_open()) {
            // The file is opened at the first used record, so a range without any leaves no empty
            // file and does not truncate an existing one.
            if (!IsUsed(i)) continue;
            file.open(Platform::FileSystemPath(fileName), std::ios::binary | std::ios::trunc);
            if (!file.is_open()) return false;
        }
        WriteRecord(file, i);
    }
    if (file.is_open()) file.close();
    return true;
}

void DumpJob(std::unique_ptr<MemoryLogger> logger, std::unique_ptr<Util::ByteBuffer> snapshot,
             std::atomic<bool>* flag, std::string prefix, std::string folder, std::int64_t time,
             std::uint32_t entryId, std::uint32_t slot) {
    // The snapshot is private to this thread, so no lock word is passed. Attaching checks the
    // copied header again.
    if (logger->Attach(snapshot->Data(), snapshot->Size(), nullptr)) {
        // When the triggering record is still the newest in the copy, this equals kDumpDistance.
        // The dump then holds the newest N - kDumpDistance records, just as many as are written
        // between two triggers, so consecutive dumps follow on without overlap.
        const std::uint32_t first = slot - logger->LastSlot() + Ring::kDumpDistance;
        logger->SaveToFile(
            MemoryLogger::DumpFileName(MemoryLogger::DumpFolderFor(folder), prefix, time, entryId),
            first, logger->RecordCount());
    }
    // Set even when the snapshot was refused, or WaitForDumps would never end. It is the last
    // access to the starting logger, which may be destroyed right after it.
    flag->store(true, std::memory_order_release);
    // The logger goes before the snapshot because it points into the snapshot's bytes.
    logger.reset();
    snapshot.reset();
}

}  // namespace QNM::Logging
