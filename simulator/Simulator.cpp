// The simulator's calls: each validates its arguments and the transport
// state under m_Mutex, changes what it must and queues transport work.
#include "simulator/Simulator.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/Paths.h"
#include "simulator/Status.h"
#include "simulator/TextOutput.h"
#include "simulator/TransportState.h"
#include "simulator/WindowLink.h"

namespace QNM::Simulator {

namespace {

bool ValidLine(std::int32_t line) {
    return line >= 1 && line <= kEndorseLines;
}

}  // namespace

// The order matters: the paths are built from the data folder, and the scenario and driver
// settings are read from the option documents. No thread starts here, because Start needs the
// shared pointer that owns the finished object.
Simulator::Simulator() {
    m_DataFolder = SimulatorDataFolder();
    // The order must match enum OptionFile: 0 generic, 1 driver, 2 transport information.
    m_OptionPaths = {m_DataFolder + Platform::kPathSeparator + kGenericOptionsFile,
                     m_DataFolder + Platform::kPathSeparator + kDriverOptionsFile,
                     m_DataFolder + Platform::kPathSeparator + kTransportInfoFile};
    if (auto settings =
            IniDocument::Load(m_DataFolder + Platform::kPathSeparator + kLibrarySettingsFile)) {
        const std::string code = settings->GetOr("Library", "DialogAccessCode", "");
        // A missing or empty entry leaves the default set by the member initializer in place.
        if (!code.empty()) m_AccessCode = code;
    }
    LoadOptionFiles();
    // Both reads take their values from the in-memory documents, so they have to follow
    // LoadOptionFiles.
    m_Scenario = ReadScenario(m_Generic);
    m_Settings = ReadDriverSettings(m_Driver, m_Generic);
    m_Log.Write("Simulated scanner library started; data folder " + m_DataFolder);
}

// Stop can hand back a thread it could not join. Destroying a joinable std::thread calls
// std::terminate, so what is left must be detached.
Simulator::~Simulator() {
    std::thread thread = Stop();
    if (thread.joinable()) thread.detach();  // only when the last owner is that thread itself
}

// A second call while a thread is still held does nothing. The lambda owns a shared pointer to the
// simulator, so the object cannot be destroyed while Run is executing, even if the other owners
// let go.
void Simulator::Start(std::shared_ptr<Simulator> self) {
    std::lock_guard lock(m_Mutex);
    if (m_Thread.joinable()) return;
    // The thread keeps the simulator alive until it ends.
    m_Thread = std::thread([self = std::move(self)] { self->Run(); });
}

// Ends in one of three ways: an empty thread when there was nothing to stop, an empty thread after
// a completed join, or the still running thread when joining here could deadlock. In the last case
// the caller takes over the duty to join or detach it.
std::thread Simulator::Stop() {
    std::thread thread;
    {
        std::unique_lock lock(m_Mutex);
        // The flag is set under the mutex before the notify, so a transport thread waiting on
        // m_Wake cannot miss it.
        m_Quit = true;
        m_Window = nullptr;
        m_Handler = nullptr;
        m_State = TAVRIX_STATE_SHUT_DOWN;
        m_Wake.notify_all();
        // Moving the handle out under the lock leaves exactly one call responsible for it. A
        // second Stop finds m_Thread empty and returns at once, without waiting for the thread to
        // end.
        thread = std::move(m_Thread);
        if (!thread.joinable()) return {};
        // A thread cannot join itself, so the handle goes back to the caller.
        if (thread.get_id() == std::this_thread::get_id()) return thread;  // from the handler route
        // On the window's thread with an event in flight: either this call
        // comes from inside that event (the event cannot return before this
        // call does), or the event has just returned and the transport thread
        // is about to leave send_message. Give it time for the latter.
        if (m_InEvent && m_WindowThread == std::this_thread::get_id() &&
            !m_EventReturned.wait_for(lock, std::chrono::seconds(2), [&] { return !m_InEvent; }))
            return thread;
    }
    // The lock's scope has ended by now. Joining with m_Mutex held would deadlock as soon as the
    // transport thread needed it to finish.
    thread.join();
    return {};
}

ReplaySettings Simulator::ReplayOptions() {
    std::lock_guard lock(m_Mutex);
    return ReadReplaySettings(m_Generic, m_DataFolder);
}

// Needs m_Mutex held. The returned old state is what the commands pass to Queue as the job's
// `from`, so the transport thread still knows where the change began.
std::int32_t Simulator::SetState(std::int32_t state) {
    const std::int32_t before = m_State;
    m_PreviousState = m_State;
    m_State = state;
    return before;
}

// Needs m_Mutex held. Jobs are appended at the back, which keeps them in the order of the calls.
void Simulator::Queue(Job job, std::int32_t from, std::string name, std::string args) {
    m_Jobs.push_back(PendingJob{job, from, std::move(name), std::move(args)});
    m_Wake.notify_all();
}

// ---- Window and events ----

std::int32_t Simulator::SetMsgWindow(TavrixWindowHandle window, std::int32_t message) {
    if (!WindowUsable(window)) return kRefused;
    std::lock_guard lock(m_Mutex);
    m_Window = window;
    m_Message = static_cast<std::uint32_t>(message);
    // The calling thread is taken to be the window's own. Stop compares its caller with this id to
    // decide whether a plain join could deadlock.
    m_WindowThread = std::this_thread::get_id();
    m_Log.Write("Message window registered, message " + std::to_string(message));
    return kOk;
}

std::int32_t Simulator::SetMsgHandler(TavrixEventHandler handler) {
    std::lock_guard lock(m_Mutex);
    m_Handler = handler;
    return kOk;
}

std::int32_t Simulator::DisableEvents(bool disable) {
    std::lock_guard lock(m_Mutex);
    m_EventsDisabled = disable;
    return kOk;
}

std::int32_t Simulator::SkipDefaultEventHandling(std::int32_t value) {
    std::lock_guard lock(m_Mutex);
    m_SkipDefaultHandling = value;
    return kOk;
}

// ---- Transport commands ----

std::int32_t Simulator::StartUp() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_SHUT_DOWN) return kWrongState;
    m_Log.Write("StartUp");
    // The state changes before the call returns and before the transport thread does any work, so
    // a second StartUp straight afterwards gets kWrongState instead of queuing another job.
    Queue(Job::StartUp, SetState(TAVRIX_STATE_STARTING_UP));
    return kOk;
}

std::int32_t Simulator::ShutDown() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_CHANGE_OPTIONS && m_State != TAVRIX_STATE_READY_TO_FEED)
        return kWrongState;
    m_Log.Write("ShutDown");
    Queue(Job::ShutDown, SetState(TAVRIX_STATE_SHUTTING_DOWN));
    return kOk;
}

std::int32_t Simulator::EnableOptions() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_CHANGE_OPTIONS) return kWrongState;
    m_Log.Write("EnableOptions");
    Queue(Job::EnableOptions, SetState(TAVRIX_STATE_ENABLING_OPTIONS));
    return kOk;
}

std::int32_t Simulator::PrepareToChangeOptions() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_READY_TO_FEED) return kWrongState;
    m_Log.Write("PrepareToChangeOptions");
    // There is no intermediate state here: GetState reports TAVRIX_STATE_CHANGE_OPTIONS as soon as
    // this returns, while the job is still left to the transport thread.
    Queue(Job::ChangeOptions, SetState(TAVRIX_STATE_CHANGE_OPTIONS));
    return kOk;
}

std::int32_t Simulator::StartFeeding(std::int32_t source, std::int32_t count) {
    std::lock_guard lock(m_Mutex);
    // Arguments are checked before the state, so a bad source gives kBadArgument even when feeding
    // could not start anyway. A count of 0 is accepted.
    if (source < 0 || source > 1 || count < 0) return kBadArgument;
    if (m_State != TAVRIX_STATE_READY_TO_FEED) return kWrongState;
    m_Log.Write("StartFeeding source " + std::to_string(source) + ", count " +
                std::to_string(count));
    // The counters, the stop request and the last exception are reset before the job is queued, so
    // the new run starts without leftovers. m_Item is left alone, and the previous item stays
    // readable.
    m_FeedSource = source;
    m_ItemsRequested = count;
    m_ItemsFed = 0;
    m_StopRequested = false;
    m_ExceptionType = TAVRIX_EXCEPTION_NONE;
    m_ExceptionDevice = TAVRIX_DEVICE_NONE;
    Queue(Job::StartFeeding, SetState(TAVRIX_STATE_FEEDING));
    return kOk;
}

std::int32_t Simulator::StopFeeding() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_FEEDING) return kWrongState;
    m_Log.Write("StopFeeding");
    // Only a request: the state stays TAVRIX_STATE_FEEDING until the transport thread acts on it,
    // so repeating the call meanwhile also returns kOk.
    m_StopRequested = true;
    m_Wake.notify_all();
    return kOk;
}

std::int32_t Simulator::ClearTrack() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_EXCEPTION && m_State != TAVRIX_STATE_READY_TO_FEED)
        return kWrongState;
    m_Log.Write("ClearTrack");
    // Unlike the other queued commands, this leaves the state unchanged and passes the current one
    // as `from`.
    Queue(Job::ClearTrack, m_State);
    return kOk;
}

// Needs m_Mutex held. True also guarantees that m_Item is not null, which the callers rely on when
// they dereference it. Jammed and removed items do not count.
bool Simulator::ItemBeforePocket() const {
    return m_Item &&
           (m_Item->state == TAVRIX_ITEM_FED || m_Item->state == TAVRIX_ITEM_AT_ENDORSER ||
            m_Item->state == TAVRIX_ITEM_IMAGED || m_Item->state == TAVRIX_ITEM_SUSPENDED);
}

std::int32_t Simulator::SuspendItem() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_FEEDING) return kWrongState;
    if (!ItemBeforePocket()) return kNoItem;
    // Sets a flag only; the item's own state is not changed by this call.
    m_Item->suspendRequested = true;
    return kOk;
}

std::int32_t Simulator::ContinueItem() {
    std::lock_guard lock(m_Mutex);
    // Checks the request and not the suspended state, so a suspension can be withdrawn before the
    // item has actually halted.
    if (!ItemBeforePocket() || !m_Item->suspendRequested) return kNoItem;
    m_Item->suspendRequested = false;
    m_Wake.notify_all();
    return kOk;
}

std::int32_t Simulator::RemoveItem() {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_FEEDING && m_State != TAVRIX_STATE_EXCEPTION) return kWrongState;
    // Jammed items are let in as well, although ItemBeforePocket excludes them, so that a jam can
    // be cleared by hand.
    if (!m_Item || !(ItemBeforePocket() || m_Item->state == TAVRIX_ITEM_JAMMED)) return kNoItem;
    // From here on ItemBeforePocket is false, so the setters for pocket, id and reference refuse
    // this item.
    m_Item->state = TAVRIX_ITEM_REMOVED;
    m_Item->suspendRequested = false;
    m_Item->finalPocket = 0;
    m_Wake.notify_all();
    return kOk;
}

// ---- Transport values ----

std::int32_t Simulator::GetState(std::int32_t* state) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_State, state);
}

std::int32_t Simulator::GetPreviousState(std::int32_t* state) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_PreviousState, state);
}

std::int32_t Simulator::GetStateString(char* buffer, std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return WriteText(TransportStateName(m_State), buffer, size);
}

std::int32_t Simulator::GetExceptionType(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_ExceptionType, value);
}

std::int32_t Simulator::GetExceptionDevice(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_ExceptionDevice, value);
}

std::int32_t Simulator::GetHandlingException(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_HandlingException ? 1 : 0, value);
}

std::int32_t Simulator::GetItemsFed(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_ItemsFed, value);
}

std::int32_t Simulator::GetItemsRequested(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_ItemsRequested, value);
}

std::int32_t Simulator::GetTransportID(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    // Looked up in the transport information on each call, with 0 as the fallback.
    return WriteValue(ReadInt(m_TransportInfo, "Transport", "TransportID", 0), value);
}

std::int32_t Simulator::SetFeedMode(std::int32_t mode) {
    std::lock_guard lock(m_Mutex);
    if (mode < 0 || mode > 1) return kBadArgument;
    if (m_State != TAVRIX_STATE_CHANGE_OPTIONS && m_State != TAVRIX_STATE_READY_TO_FEED)
        return kWrongState;
    m_FeedMode = mode;
    return kOk;
}

std::int32_t Simulator::GetFeedMode(std::int32_t* mode) {
    std::lock_guard lock(m_Mutex);
    return WriteValue(m_FeedMode, mode);
}

std::int32_t Simulator::SetRecoveryDisplayCodeLine(const char* text) {
    if (text == nullptr || !IsPrintableText(text, 256)) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    m_RecoveryCodeLine = text;
    return kOk;
}

// ---- The item ----

std::int32_t Simulator::GetItemFeedSource(std::int32_t* value) {
    std::lock_guard lock(m_Mutex);
    // A null pointer is reported ahead of a missing item. The getters also work on an item that
    // has left the track, whereas the setters need ItemBeforePocket.
    if (value == nullptr) return kBadArgument;
    if (!m_Item) return kNoItem;
    return WriteValue(m_Item->source, value);
}

std::int32_t Simulator::SetTargetLogicalPocket(std::int32_t pocket) {
    std::lock_guard lock(m_Mutex);
    // The upper bound is inclusive: with a pocketCount of 3, the values 0, 1, 2 and 3 pass.
    if (pocket < 0 || pocket > m_Settings.pocketCount) return kBadArgument;
    if (!ItemBeforePocket()) return kNoItem;
    m_Item->targetPocket = pocket;
    return kOk;
}

std::int32_t Simulator::GetTargetLogicalPocket(std::int32_t* pocket) {
    std::lock_guard lock(m_Mutex);
    if (pocket == nullptr) return kBadArgument;
    if (!m_Item) return kNoItem;
    return WriteValue(m_Item->targetPocket, pocket);
}

std::int32_t Simulator::GetFinalPhysicalPocket(std::int32_t* pocket) {
    std::lock_guard lock(m_Mutex);
    if (pocket == nullptr) return kBadArgument;
    if (!m_Item) return kNoItem;
    return WriteValue(m_Item->finalPocket, pocket);
}

std::int32_t Simulator::SetItemID(std::int32_t id) {
    std::lock_guard lock(m_Mutex);
    if (!ItemBeforePocket()) return kNoItem;
    m_Item->id = id;
    return kOk;
}

std::int32_t Simulator::GetItemID(std::int32_t* id) {
    std::lock_guard lock(m_Mutex);
    if (id == nullptr) return kBadArgument;
    if (!m_Item) return kNoItem;
    return WriteValue(m_Item->id, id);
}

std::int32_t Simulator::SetItemReference(std::int32_t reference) {
    std::lock_guard lock(m_Mutex);
    if (!ItemBeforePocket()) return kNoItem;
    m_Item->reference = reference;
    return kOk;
}

std::int32_t Simulator::GetItemReference(std::int32_t* reference) {
    std::lock_guard lock(m_Mutex);
    if (reference == nullptr) return kBadArgument;
    if (!m_Item) return kNoItem;
    return WriteValue(m_Item->reference, reference);
}

std::int32_t Simulator::GetItemState(std::int32_t* state) {
    std::lock_guard lock(m_Mutex);
    // Having no item is a normal answer here, reported as TAVRIX_ITEM_NONE and not as kNoItem.
    return WriteValue(m_Item ? m_Item->state : TAVRIX_ITEM_NONE, state);
}

std::int32_t Simulator::GetMicrText(std::int32_t reader, char* buffer, std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    if (reader < 1 || reader > 5 || !m_Item) {
        // Empty text is written on failure too, so the caller does not read leftovers in the
        // buffer. The reader number decides the status first: without an item, reader 7 gives
        // kBadArgument and reader 2 gives kNoItem.
        WriteText("", buffer, size);
        return reader < 1 || reader > 5 ? kBadArgument : kNoItem;
    }
    // Reader 1 is the magnetic reader, 2 the optical reading of the same line
    // (which reads what the magnetic one may miss); readers 3 to 5 are not fitted.
    const std::string& line = reader == 1 ? m_Item->magneticRead : m_Item->content.micrLine;
    // Readers 3 to 5 are valid numbers, so they yield empty text with the status of WriteText, not
    // an error.
    return WriteText(reader <= 2 ? line : std::string(), buffer, size);
}

std::int32_t Simulator::GetOcrText(std::int32_t reader, char* buffer, std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    if (reader < 1 || reader > 10 || !m_Item) {
        WriteText("", buffer, size);
        return reader < 1 || reader > 10 ? kBadArgument : kNoItem;
    }
    // Reader 1: the code line read optically; 2: the courtesy amount; 3: the
    // cheque number; the others are not configured.
    const Item& item = *m_Item;
    // Stays empty for readers 4 to 10, which are accepted but have nothing to report.
    std::string text;
    if (reader == 1) text = item.content.micrLine;
    if (reader == 2) text = item.content.courtesyAmount;
    if (reader == 3) text = item.content.face.chequeNumber;
    return WriteText(text, buffer, size);
}

// ---- Print station ----

PrintData Simulator::PendingPrintPreview() const {
    // Needs m_Mutex held. Builds the record from the pending and fixed values without consuming
    // them, so getters may call it as often as they like.
    PrintData print;
    // A pending text wins over the fixed one even when it is empty: setting "" for a line blanks
    // it for the next item, while leaving it unset lets the fixed text through.
    for (int side = 0; side < TAVRIX_SIDE_COUNT; ++side) {
        for (int line = 0; line < kEndorseLines; ++line)
            print.endorse[side][line] =
                m_PendingEndorse[side][line].value_or(m_FixedEndorse[side][line]);
        // Position 0 means no stamp, and the number then reads 0. With the initial values, side 0
        // has position 0 and gives 0; side 1 has position 50 and gives its next number, 1.
        print.stampNumber[side] = m_StampPosition[side] > 0 ? m_StampNext[side] : 0;
    }
    print.encodeText = m_PendingEncode.value_or("");
    // An explicit text, even an empty one, replaces the default line. With neither a pending text
    // nor an unprinted item, the microfilm text stays empty.
    if (m_PendingMicrofilm) {
        print.microfilmText = *m_PendingMicrofilm;
    } else if (m_Item && !m_Item->printed) {
        // Default microfilm line: date, batch reference and sequence of the item.
        char text[64];
        // The sequence is padded to six digits, so 42 becomes 000042. snprintf cuts the line to 63
        // characters plus the terminator.
        std::snprintf(text, sizeof text, "%s %06d %s", m_Item->content.face.date.c_str(),
                      m_Item->sequence, m_Item->content.face.chequeNumber.c_str());
        print.microfilmText = text;
    }
    print.blipType = m_BlipType;
    return print;
}

// Needs m_Mutex held. Once the item is printed, the getters report its stored record. A text set
// after that point waits for the next item and does not show in the getters while the printed item
// is current.
PrintData Simulator::CurrentPrint() const {
    return m_Item && m_Item->printed ? m_Item->print : PendingPrintPreview();
}

std::int32_t Simulator::SetEncodeText(const char* text) {
    if (text == nullptr) return kBadArgument;
    std::string_view view(text);
    // At most 40 characters, drawn from the set tested below; an empty text passes.
    if (view.size() > 40) return kBadArgument;
    for (char c : view)
        if (!((c >= '0' && c <= '9') || c == 'T' || c == 'U' || c == 'A' || c == '-' || c == ' '))
            return kBadArgument;
    std::lock_guard lock(m_Mutex);
    m_PendingEncode = std::string(view);
    return kOk;
}

std::int32_t Simulator::GetEncodeText(char* buffer, std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return WriteText(CurrentPrint().encodeText, buffer, size);
}

std::int32_t Simulator::SetEndorseText(std::int32_t side, std::int32_t line, const char* text) {
    // The tests run left to right, so the null check protects IsPrintableText, and the side and
    // line are known to be in range before they index the arrays.
    if (!ValidSide(side) || !ValidLine(line) || text == nullptr || !IsPrintableText(text, 80))
        return kBadArgument;
    std::lock_guard lock(m_Mutex);
    m_PendingEndorse[side][line - 1] = std::string(text);
    return kOk;
}

std::int32_t Simulator::GetEndorseText(std::int32_t side, std::int32_t line, char* buffer,
                                       std::int32_t size) {
    if (!ValidSide(side) || !ValidLine(line)) {
        WriteText("", buffer, size);
        return kBadArgument;
    }
    std::lock_guard lock(m_Mutex);
    // CurrentPrint returns a temporary, which lives until the end of this statement, so the text
    // stays valid while WriteText copies it out.
    return WriteText(CurrentPrint().endorse[side][line - 1], buffer, size);
}

std::int32_t Simulator::SetFixedEndorseText(std::int32_t side, std::int32_t line,
                                            const char* text) {
    if (!ValidSide(side) || !ValidLine(line) || text == nullptr || !IsPrintableText(text, 80))
        return kBadArgument;
    std::lock_guard lock(m_Mutex);
    // Held as a plain string, not as an optional: it is the fallback for items that have no text
    // of their own on this line.
    m_FixedEndorse[side][line - 1] = text;
    return kOk;
}

std::int32_t Simulator::SetEndorsementPosition(std::int32_t side, std::int32_t position) {
    if (!ValidSide(side) || position < 0 || position > 50) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    m_EndorsementPosition[side] = position;
    return kOk;
}

std::int32_t Simulator::SetStampNumber(std::int32_t side, std::int32_t number,
                                       std::int32_t position) {
    if (!ValidSide(side) || number < 0 || number > 99999999 || position < 0 || position > 50)
        return kBadArgument;
    std::lock_guard lock(m_Mutex);
    // The number is kept even when the position is 0. After side 1, number 500, position 0, the
    // preview reports 0 for that side.
    m_StampNext[side] = number;
    m_StampPosition[side] = position;
    return kOk;
}

std::int32_t Simulator::GetStampNumber(std::int32_t side, std::int32_t* number) {
    if (!ValidSide(side) || number == nullptr) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    return WriteValue(CurrentPrint().stampNumber[side], number);
}

std::int32_t Simulator::SetMicrofilmText(const char* text) {
    if (text == nullptr || !IsPrintableText(text, 80)) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    // An empty text still counts as set, so it suppresses the default microfilm line.
    m_PendingMicrofilm = std::string(text);
    return kOk;
}

std::int32_t Simulator::GetMicrofilmText(char* buffer, std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return WriteText(CurrentPrint().microfilmText, buffer, size);
}

std::int32_t Simulator::SetMicrofilmBlipType(std::int32_t type) {
    if (type < 0 || type > 3) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    // A standing setting with no pending slot: the preview picks up the value in force when it is
    // built.
    m_BlipType = type;
    return kOk;
}

std::int32_t Simulator::GetMicrofilmBlipType(std::int32_t* type) {
    std::lock_guard lock(m_Mutex);
    // For a printed item this is the type stored with it, which may differ from a newer
    // m_BlipType.
    return WriteValue(CurrentPrint().blipType, type);
}

}  // namespace QNM::Simulator
