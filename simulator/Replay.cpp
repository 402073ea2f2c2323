/*
 * Replays a recorded session by moving two parties along one list of entries: the playing thread
 * in Run, which advances m_Position and delivers events, and the callers of Answer, which tick off
 * calls in m_Answered. Each holds the other back: Run waits at a call until it is answered or
 * given up, and Answer looks no further than the next event not yet played. m_Mutex guards this
 * shared state, and m_Wake tells Run of an answer, a window or a stop. Events are held until
 * SetWindow has supplied a window.
 */
#include "simulator/Replay.h"

#include <algorithm>
#include <cstring>

#include "recorder/FileBytes.h"
#include "recorder/ImageText.h"
#include "recorder/Secrets.h"
#include "recorder/SessionFormat.h"
#include "simulator/LibraryPin.h"
#include "simulator/WindowLink.h"

namespace QNM::Simulator {

using Recording::ArgumentKind;
using Recording::CallArgument;
using Recording::RecordedEntry;
using Recording::RecordedValue;

namespace {

// Cuts the text to fit and ends it with a null: ABCDEFG into a buffer of size 5 leaves ABCD. A
// null buffer or a size of 0 or less is left alone, which also keeps size - 1 from wrapping round.
void CopyText(const std::string& text, const CallArgument& argument) {
    if (argument.buffer == nullptr || argument.size <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(argument.size) - 1);
    std::memcpy(argument.buffer, text.data(), n);
    argument.buffer[n] = '\0';
}

std::optional<std::vector<std::uint8_t>> ReadBytes(const std::string& path) {
    auto bytes = Recording::ReadFileBytes(path);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string Where(const RecordedEntry& entry) {
    return std::string(Recording::kSessionFileName) + " line " + std::to_string(entry.line);
}

}  // namespace

std::shared_ptr<Replay> Replay::Open(const ReplaySettings& settings, Log log, std::string& error) {
    Recording::SessionLoad load = Recording::LoadRecordedSession(settings.session);
    if (!load.session) {
        error = load.error;
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<Replay>(new Replay(std::move(*load.session), settings, std::move(log)));
}

Replay::Replay(Recording::RecordedSession session, const ReplaySettings& settings, Log log)
    : m_Session(std::move(session)), m_Settings(settings), m_Log(std::move(log)) {
    m_Answered.assign(m_Session.entries.size(), false);
}

Replay::~Replay() {
    if (m_Thread.joinable()) m_Thread.detach();  // only when the last owner is that thread
}

void Replay::Start(const std::shared_ptr<Replay>& self) {
    std::lock_guard lock(m_Mutex);
    if (m_Thread.joinable()) return;
    m_Thread = std::thread([self] { self->Run(); });
}

// m_Quit is not reset anywhere, so a stopped replay can't be resumed: a thread started afterwards
// would leave Run at once.
void Replay::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_Mutex);
        m_Quit = true;
        m_Window = nullptr;
        // Taking the thread out under the lock lets the join below run without it. Run needs
        // m_Mutex to see m_Quit and leave, so a join with the lock held would never end.
        thread = std::move(m_Thread);
        // From inside an event that is being played (on the window's thread), the thread ends
        // once the event returns; it holds the replay until then.
        if (m_Playing || thread.get_id() == std::this_thread::get_id()) {
            m_Wake.notify_all();
            if (thread.joinable()) {
                PinLibrary();  // the thread may outlive the library's use
                thread.detach();
            }
            return;
        }
    }
    m_Wake.notify_all();
    if (thread.joinable()) thread.join();
}

// A null window holds back the next event until another one is set; calls are still answered
// meanwhile.
void Replay::SetWindow(TavrixWindowHandle window, std::int32_t message) {
    {
        std::lock_guard lock(m_Mutex);
        m_Window = window;
        m_Message = static_cast<std::uint32_t>(message);
    }
    m_Wake.notify_all();
}

// Builds the call's text for the log, with "_" for each argument that is not a number, flag or
// text. Texts go through RedactSecrets because the log line would otherwise show them as passed.
std::string Replay::Describe(const char* name, const std::vector<CallArgument>& arguments) const {
    std::string text = std::string(name) + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text += ", ";
        const CallArgument& a = arguments[i];
        if (a.kind == ArgumentKind::Number || a.kind == ArgumentKind::Flag)
            text += std::to_string(a.number);
        else if (a.kind == ArgumentKind::Text)
            text += a.text != nullptr ? "\"" + Recording::RedactSecrets(a.text, {}) + "\""
                                      : std::string("null");
        else
            text += "_";
    }
    return text + ")";
}

// Compares name, argument count and input values. Output arguments are not compared, since the
// caller's buffers say nothing about which call it is. A number and a flag match each other when
// their values are equal.
bool Replay::Matches(const RecordedEntry& entry, const char* name,
                     const std::vector<CallArgument>& arguments) const {
    if (entry.kind != RecordedEntry::Kind::Call || entry.name != name ||
        entry.args.size() != arguments.size())
        return false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const CallArgument& a = arguments[i];
        const RecordedValue& r = entry.args[i];
        switch (a.kind) {
            case ArgumentKind::Number:
            case ArgumentKind::Flag:
                if ((r.type != RecordedValue::Type::Number &&
                     r.type != RecordedValue::Type::Flag) ||
                    r.number != a.number)
                    return false;
                break;
            case ArgumentKind::Text:
                // A null text matches only a recorded value of type None, not an empty recorded
                // text.
                if (a.text == nullptr ? r.type != RecordedValue::Type::None
                                      : r.type != RecordedValue::Type::Text ||
                                            !Recording::MatchesRedacted(r.text, a.text))
                    return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// Pairs recorded outputs with arguments by position and skips a pair whose kinds don't fit.
// Outputs before an unreadable image are already written when this returns false.
bool Replay::WriteOutputs(const RecordedEntry& entry, const std::vector<CallArgument>& arguments) {
    for (std::size_t i = 0; i < entry.out.size() && i < arguments.size(); ++i) {
        const RecordedValue& r = entry.out[i];
        const CallArgument& a = arguments[i];
        if (a.kind == ArgumentKind::OutNumber && r.type == RecordedValue::Type::Number) {
            if (a.out != nullptr) *a.out = static_cast<std::int32_t>(r.number);
        } else if (a.kind == ArgumentKind::OutText) {
            if (r.type == RecordedValue::Type::Text) {
                CopyText(r.text, a);
            } else if (r.type == RecordedValue::Type::Options) {
                // The caller receives the path of the recorded option file, whereas an image is
                // read and handed over as encoded text.
                CopyText(m_Session.PathOf(r.text), a);
            } else if (r.type == RecordedValue::Type::Image) {
                auto bytes = ReadBytes(m_Session.PathOf(r.text));
                if (!bytes) {
                    m_Log("Replay: " + Where(entry) + ": the image file " + r.text +
                              " cannot be read",
                          true);
                    return false;
                }
                CopyText(Recording::EncodeImageText(*bytes, r.layout), a);
            }
        }
    }
    return true;
}

// Expects m_Mutex to be held, and calls m_Log under it, so the log function must not call back
// into a method that locks it. Marking a call as answered also stops Answer from matching it later
// and lets Run pass it.
void Replay::ReportSkipped(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < m_Session.entries.size(); ++i) {
        const RecordedEntry& entry = m_Session.entries[i];
        if (entry.kind == RecordedEntry::Kind::Call && !m_Answered[i]) {
            m_Answered[i] = true;
            m_Log("Replay mismatch: " + Where(entry) + ": the recorded call " + entry.name +
                      " was not made",
                  false);
        }
    }
    // Runs for an empty range too, which is how Answer moves the mark past a call answered in its
    // turn.
    while (m_FirstOpenCall < m_Answered.size() &&
           (m_Answered[m_FirstOpenCall] ||
            m_Session.entries[m_FirstOpenCall].kind != RecordedEntry::Kind::Call))
        ++m_FirstOpenCall;
}

std::size_t Replay::LineAt(std::size_t index) const {
    return index < m_Session.entries.size() ? m_Session.entries[index].line
                                            : m_Session.entries.size() + 1;
}

// Run moves m_Position past an event before delivering it, so during the delivery this already
// finds the event after it.
std::size_t Replay::NextUnplayedEvent() const {
    std::size_t i = m_Position;
    while (i < m_Session.entries.size() && m_Session.entries[i].kind != RecordedEntry::Kind::Event)
        ++i;
    return i;
}

std::optional<std::int32_t> Replay::Answer(const char* name,
                                           const std::vector<CallArgument>& arguments) {
    std::unique_lock lock(m_Mutex);
    const std::size_t to = NextUnplayedEvent();
    std::size_t found = to;
    std::size_t expected = to;
    // With entries call A, call B, event, call C and nothing played, the search covers A and B. If
    // B comes first, it is answered and A is given up; if C comes first, it is a mismatch and A
    // and B stay open.
    for (std::size_t i = m_FirstOpenCall; i < to; ++i) {
        const RecordedEntry& entry = m_Session.entries[i];
        if (entry.kind != RecordedEntry::Kind::Call || m_Answered[i]) continue;
        if (expected == to) expected = i;
        if (Matches(entry, name, arguments)) {
            found = i;
            break;
        }
    }
    if (found == to) {
        m_Log("Replay mismatch: " + Describe(name, arguments) +
                  (expected == to
                       ? " comes where the recording has no call (lines " +
                             std::to_string(LineAt(m_FirstOpenCall)) + " to " +
                             std::to_string(LineAt(to)) + ")"
                       : " comes where the recording has " + m_Session.entries[expected].name +
                             " (" + Where(m_Session.entries[expected]) + ")") +
                  "; answered live",
              false);
        return std::nullopt;
    }
    // The recorded calls before it were not made.
    m_Answered[found] = true;
    ReportSkipped(m_FirstOpenCall, found);
    const RecordedEntry& entry = m_Session.entries[found];
    // Done under the lock, so Run can't move on to an event recorded after this call before the
    // outputs are in place.
    const bool written = WriteOutputs(entry, arguments);
    lock.unlock();
    m_Wake.notify_all();
    // The entry stays marked as answered even when its image could not be read, so Run doesn't
    // wait for it again.
    if (!written) return std::nullopt;
    return entry.result;
}

void Replay::Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_Mutex);
    auto lastWall = Clock::now();
    std::int64_t lastTime = 0;
    const auto& entries = m_Session.entries;
    while (!m_Quit && m_Position < entries.size()) {
        const std::size_t index = m_Position;
        const RecordedEntry& entry = entries[index];
        if (entry.kind == RecordedEntry::Kind::Call) {
            // The caller's turn: wait for the call, at most the bound.
            if (!m_Wake.wait_for(lock, std::chrono::seconds(m_Settings.callWaitSeconds),
                                 [&] { return m_Quit || m_Answered[index]; }))
                ReportSkipped(index, index + 1);
            if (m_Quit) break;
            lastWall = Clock::now();  // the pace goes on from the call
            lastTime = entry.time;
            ++m_Position;
            continue;
        }
        if (entry.kind != RecordedEntry::Kind::Event) {
            ++m_Position;
            continue;
        }
        // An event: at its recorded distance from the entry before, once there is a window.
        if (!m_Settings.asFastAsPossible) {
            // The gap counts from when the entry before was really handled: a call recorded at
            // 1000000 and an event at 1250000 put the event 250 ms after that moment, however late
            // the call came. A time that runs backwards counts as no gap.
            const auto due = lastWall + std::chrono::microseconds(
                                            std::max<std::int64_t>(0, entry.time - lastTime));
            m_Wake.wait_until(lock, due, [&] { return m_Quit; });
        }
        m_Wake.wait(lock, [&] { return m_Quit || m_Window != nullptr; });
        if (m_Quit) break;
        m_Position = index + 1;  // the calls made inside it may come now
        m_Playing = true;
        // Copied under the lock because SetWindow or Stop may change both members during the
        // delivery.
        const TavrixWindowHandle window = m_Window;
        const std::uint32_t message = m_Message;
        // A pass-through event carries a pointer to its text. That text lies in m_Session, which
        // the thread's own reference to the replay keeps alive during the delivery.
        const std::intptr_t lparam =
            entry.code == TAVRIX_EVENT_PASS_THROUGH
                ? reinterpret_cast<std::intptr_t>(entry.text ? entry.text->c_str() : "")
                : static_cast<std::intptr_t>(static_cast<std::int32_t>(entry.argument));
        // The receiver may call Answer, SetWindow or Stop while it handles the event, and each of
        // them takes m_Mutex; holding it here would block them.
        lock.unlock();
        DeliverToWindow(window, message, static_cast<std::uintptr_t>(entry.code), lparam);
        lock.lock();
        m_Playing = false;
        lastWall = Clock::now();
        // The pace goes on from the recorded end of the event, matched to its real return, so the
        // receiver's own handling time doesn't shift the next gap. With an end index past the last
        // entry, the event's own time is used.
        lastTime = entry.endIndex < entries.size() ? entries[entry.endIndex].time : entry.time;
        m_Wake.notify_all();
    }
}

}  // namespace QNM::Simulator
