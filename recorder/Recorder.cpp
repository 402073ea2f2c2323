/*
 * Stands between the service and the real driver and writes down what passes. LoadOnce loads the
 * driver and its procedures. BeginCall and RecordCall enclose each recorded call, while Relay
 * receives the driver's window messages, records the events and forwards them to the service's
 * window. The session, the call depth and the waiting events are shared under m_Mutex. An event
 * that arrives on another thread during a call waits in m_Pending until there is a sign that it
 * was delivered, so that the order of the lines follows what the service saw.
 */
#include "recorder/Recorder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "driver/events/EventNames.h"
#include "platform/DynamicLoader.h"
#include "platform/LibraryWindow.h"
#include "platform/MessageWindow.h"
#include "platform/Paths.h"
#include "recorder/FileBytes.h"

namespace QNM::Recording {

using Driver::ColorTypeName;
using Driver::SideName;

namespace {

const char kHere = 0;  // an address inside this library, to find its file

#define TAVRIX_RECORDER_EXPORT_NAME(number, name, params) #name,
constexpr std::array<const char*, TAVRIX_EXPORT_COUNT> kExportNames = {
    TAVRIX_DRIVER_EXPORTS(TAVRIX_RECORDER_EXPORT_NAME)};
#undef TAVRIX_RECORDER_EXPORT_NAME

// The exports that name an option file, and the file the service reads beside the driver
// options when the driver names no transport information file.
bool NamesOptionFile(const char* name) {
    return std::strcmp(name, "Tavrix_GetGenericOptionFileName") == 0 ||
           std::strcmp(name, "Tavrix_GetDriverOptionFileName") == 0 ||
           std::strcmp(name, "Tavrix_GetTransportInfoFileName") == 0;
}
constexpr const char* kTransportInfoBesideDriverOptions = "TransportInfo.ini";

// Accepts both separators, as in "a\b/c.ini", which gives "c.ini". A path without a separator
// comes back whole.
std::string BaseName(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The clock is read as UTC and cut to whole seconds. Two sessions begun in the same second
// therefore get the same name, and Session has to tell them apart.
std::string SessionFolderName() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(now - day);
    char text[64];
    std::snprintf(text, sizeof text, "session-%04d%02u%02u-%02d%02d%02d",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

#if defined(_WIN32)
// This window procedure always reports a message as sent, so Relay waits for the service and
// returns its answer.
std::intptr_t RelayProcedure(void*, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) {
    return Recorder::Instance().Relay(message, wparam, lparam, false);
}
#else
std::intptr_t RelaySend(void*, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    return Recorder::Instance().Relay(message, wparam, lparam, false);
}
// Unlike RelaySend this passes true, so Relay uses the service's post function, and its int result
// comes back unchanged.
int RelayPost(void*, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    return static_cast<int>(Recorder::Instance().Relay(message, wparam, lparam, true));
}
#endif

}  // namespace

Recorder& Recorder::Instance() {
    // Never destroyed: a session's writer thread must not be joined while the library is
    // unloaded (on Windows under the loader's lock); a library that recorded stays loaded.
    static Recorder* const recorder = new Recorder();
    return *recorder;
}

// The log lies beside the settings file and is appended to. With no folder known, its name is
// relative and it lands in the current directory.
void Recorder::Report(const std::string& text) {
    std::fprintf(stderr, "Tavrix recorder: %s\n", text.c_str());
    const std::string folder = Platform::FolderOf(m_Settings.settingsPath);
    std::ofstream log(
        (folder.empty() ? std::string() : folder + Platform::kPathSeparator) + "TavrixRecorder.log",
        std::ios::app);
    log << text << '\n';
}

// Runs once per process, also when it fails: an early return still completes call_once, so bad
// settings or a driver that does not load are not tried again.
void Recorder::LoadOnce() {
    std::call_once(m_Loaded, [this] {
        m_Settings = ReadRecorderSettings(Platform::LibraryPathContaining(&kHere));
        if (!m_Settings.error.empty()) {
            Report(m_Settings.error);
            return;
        }
        if (!m_Driver.Load(m_Settings.driver)) {
            Report("The driver " + m_Settings.driver +
                   " named by Driver= in section [Recorder] of " + m_Settings.settingsPath +
                   " could not be loaded: " + m_Driver.LastError());
            return;
        }
        std::string missing;
        for (std::size_t i = 0; i < kExportNames.size(); ++i) {
            // Export numbers begin at 1, so row 0 of the table goes to slot 1. This needs the rows
            // to stand in the order of their numbers.
            m_Functions[i + 1] = m_Driver.GetProcedure(kExportNames[i]);
            if (m_Functions[i + 1] == nullptr) missing += std::string(" ") + kExportNames[i];
        }
        if (!missing.empty())
            Report("The driver " + m_Settings.driver + " lacks the exports" + missing +
                   "; calls of them fail");
    });
}

// Gives nullptr for a number outside 1 to TAVRIX_EXPORT_COUNT and for an export that the driver
// lacks, so callers must check before calling.
void* Recorder::Function(int number) {
    LoadOnce();
    if (number < 1 || number > TAVRIX_EXPORT_COUNT) return nullptr;
    return m_Functions[static_cast<std::size_t>(number)];
}

// Opens the session on first use and returns nullptr when nothing can be recorded. After
// EndSession has taken the writer away, the next use opens a new session.
SessionWriter* Recorder::Session() {
    // m_Mutex is held by the caller.
    if (m_Session) return m_Session->Failed() ? nullptr : m_Session.get();
    if (!m_Settings.error.empty() || m_Settings.sessionFolder.empty()) return nullptr;
    const std::string base =
        m_Settings.sessionFolder + Platform::kPathSeparator + SessionFolderName();
    std::string folder = base;
    std::error_code error;
    // A taken name gets "-2", then "-3" and so on. If the lookup itself fails, exists gives false
    // and the loop ends.
    for (int n = 2; std::filesystem::exists(folder, error); ++n)
        folder = base + "-" + std::to_string(n);
    m_Begin = std::chrono::steady_clock::now();
    Platform::PinLibraryContaining(&kHere);  // its writer thread runs the library's code
    m_Session = std::make_unique<SessionWriter>(folder, m_Settings.secrets);
    // The failed writer stays in m_Session, so later calls get nullptr at the top without another
    // attempt or a second report.
    if (m_Session->Failed()) {
        Report("The recording folder " + folder +
               " cannot be written (SessionFolder= in section "
               "[Recorder] of " +
               m_Settings.settingsPath + "); calls are forwarded unrecorded");
        return nullptr;
    }
    // Must be added before anything else: the loader accepts a file only if its first line is the
    // session's.
    Entry header;
    header.kind = Entry::Kind::Session;
    header.name = m_Settings.driver;
    m_Session->Add(std::move(header));
    return m_Session.get();
}

// A steady clock does not jump when the system time is set. The callers read it under m_Mutex just
// before adding, which keeps the times rising from line to line as the loader demands.
std::int64_t Recorder::Now() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 m_Begin)
        .count();
}

void Recorder::EndSession() {
    std::unique_ptr<SessionWriter> ending;
    {
        std::lock_guard lock(m_Mutex);
        // Only the handover happens under the lock. Finishing the writer can take a while, and
        // threads that need the mutex should not wait for it.
        ending = std::move(m_Session);
    }
    ending.reset();  // writes what is left
#if defined(_WIN32)
    if (m_OwnWindow != nullptr) {
        Platform::DestroyLibraryWindow(m_OwnWindow);
        m_OwnWindow = nullptr;
    }
#endif
}

// An output is read only after a successful call. Otherwise the value stays None but is still
// returned, so that outputs keep the positions of their arguments.
EntryValue Recorder::OutputOf(const char* name, const CallArgument& argument, std::int32_t result) {
    EntryValue value;
    if (result != TAVRIX_STATUS_OK) return value;
    if (argument.kind == ArgumentKind::OutNumber && argument.out != nullptr) {
        value.type = EntryValue::Type::Number;
        value.number = *argument.out;
        // Kept so that a later image can be named after the item.
        if (std::strcmp(name, "Tavrix_GetItemID") == 0) m_ItemId = *argument.out;
    } else if (argument.kind == ArgumentKind::OutText && argument.buffer != nullptr &&
               argument.size > 0) {
        value.type = EntryValue::Type::Text;
        // strnlen stops at the buffer's size, so a text that fills it without a terminator is not
        // read past its end.
        value.text.assign(argument.buffer,
                          strnlen(argument.buffer, static_cast<std::size_t>(argument.size)));
        // The file's contents are recorded in place of its path, under the bare name. If it cannot
        // be read, the path stays as plain text.
        if (NamesOptionFile(name) && !value.text.empty()) {
            if (auto contents = ReadFileBytes(value.text)) {
                value.type = EntryValue::Type::OptionFiles;
                value.files.emplace_back(BaseName(value.text), std::move(*contents));
                if (std::strcmp(name, "Tavrix_GetDriverOptionFileName") == 0) {
                    const std::string folder = Platform::FolderOf(value.text);
                    if (auto info = ReadFileBytes(folder + Platform::kPathSeparator +
                                                  kTransportInfoBesideDriverOptions))
                        value.files.emplace_back(kTransportInfoBesideDriverOptions,
                                                 std::move(*info));
                }
            }
        }
    }
    return value;
}

// The caller must hold m_Mutex. Writing sets seq in the shared PendingEvent, which is how the
// waiting Relay learns that its event is in the file. Without a session the events are dropped
// with seq still 0, and no end is written for them.
void Recorder::FlushPending() {
    SessionWriter* session = Session();
    for (const auto& pending : m_Pending) {
        if (session == nullptr) continue;
        pending->entry.time = Now();  // when it reaches the service
        pending->seq = session->Add(pending->entry);
    }
    m_Pending.clear();
}

// Must be paired with RecordCall, which lowers the depth again.
void Recorder::BeginCall() {
    std::lock_guard lock(m_Mutex);
    // A call on the calling thread while an event waits for it: the event was delivered.
    if (m_CallDepth > 0 && m_CallThread == std::this_thread::get_id()) FlushPending();
    // Only the outermost call sets the thread. Calls that overlap on other threads raise the depth
    // but leave it alone until the depth is back at 0.
    if (m_CallDepth == 0) m_CallThread = std::this_thread::get_id();
    ++m_CallDepth;
}

// Runs after the driver has returned, since it reads the output buffers. Values are gathered
// before the lock is taken, so reading option files does not hold up other threads.
void Recorder::RecordCall(const char* name, const std::vector<CallArgument>& arguments,
                          std::int32_t result) {
    Entry entry;
    entry.kind = Entry::Kind::Call;
    entry.name = name;
    entry.result = result;
    const bool image = std::strcmp(name, "Tavrix_GetImageBase64") == 0;
    for (const CallArgument& argument : arguments) {
        EntryValue in;
        switch (argument.kind) {
            case ArgumentKind::Number:
                in.type = EntryValue::Type::Number;
                in.number = argument.number;
                break;
            case ArgumentKind::Flag:
                in.type = EntryValue::Type::Flag;
                in.number = argument.number;
                break;
            case ArgumentKind::Text:
                // A null text stays None and is thereby kept apart from an empty one.
                if (argument.text != nullptr) {
                    in.type = EntryValue::Type::Text;
                    in.text = argument.text;
                }
                break;
            default:
                break;
        }
        entry.args.push_back(std::move(in));
        entry.out.push_back(OutputOf(name, argument, result));
    }
    // Argument 2 is the image text, 0 the side and 1 the color type. The name uses the last item
    // number seen, so for item 12 it begins with "item-12-".
    if (image && arguments.size() == 4 && entry.out[2].type == EntryValue::Type::Text &&
        !entry.out[2].text.empty()) {
        entry.out[2].type = EntryValue::Type::ImageText;
        entry.out[2].imageName = "item-" + std::to_string(m_ItemId.load()) + "-" +
                                 SideName(static_cast<std::int32_t>(arguments[0].number)) + "-" +
                                 ColorTypeName(static_cast<std::int32_t>(arguments[1].number));
    }
    std::lock_guard lock(m_Mutex);
    if (SessionWriter* session = Session()) {
        entry.time = Now();
        session->Add(std::move(entry));
    }
    // The call's own line is already added, so events held back during it follow it. With nested
    // or overlapping calls only the last one to finish flushes here.
    if (m_CallDepth > 0 && --m_CallDepth == 0) FlushPending();
}

// Returns the window to give to the driver in place of the service's. A null window is remembered
// too, and Relay then answers 0 without forwarding.
TavrixWindowHandle Recorder::RelayWindow(TavrixWindowHandle serviceWindow, std::int32_t message) {
    m_ServiceWindow = serviceWindow;
    m_EventMessage = static_cast<std::uint32_t>(message);
    if (serviceWindow == nullptr) return nullptr;
#if defined(_WIN32)
    if (m_OwnWindow == nullptr) m_OwnWindow = Platform::CreateLibraryWindow(&RelayProcedure);
    // If no window can be created, the driver gets the service's own, and events arrive without
    // being recorded.
    return m_OwnWindow != nullptr ? static_cast<TavrixWindowHandle>(m_OwnWindow) : serviceWindow;
#else
    m_Relay.context = this;
    // A function is offered only if the service's window has it, so the driver sees the same
    // abilities as without the recorder.
    m_Relay.send_message = serviceWindow->send_message != nullptr ? &RelaySend : nullptr;
    m_Relay.post_message = serviceWindow->post_message != nullptr ? &RelayPost : nullptr;
    return &m_Relay;
#endif
}

std::intptr_t Recorder::Relay(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                              bool posted) {
    // Read once, so one message goes to a single window even if RelayWindow changes it meanwhile.
    const TavrixWindowHandle window = m_ServiceWindow.load();
    auto forward = [&]() -> std::intptr_t {
#if defined(_WIN32)
        std::intptr_t result = 0;
        if (posted) return Platform::PostToSystemWindow(window, message, wparam, lparam) ? 0 : 1;
        Platform::SendToSystemWindow(window, message, wparam, lparam, &result);
        return result;
#else
        if (posted) return window->post_message(window->context, message, wparam, lparam);
        return window->send_message(window->context, message, wparam, lparam);
#endif
    };
    if (window == nullptr) return 0;
    // Only the event message is recorded; others pass straight through.
    if (message != m_EventMessage.load()) return forward();

    Entry event;
    event.kind = Entry::Kind::Event;
    event.code = static_cast<std::int32_t>(wparam);
    // For this code lparam points to a name. It is copied before forwarding, and a null pointer
    // leaves the text unset rather than empty.
    if (event.code == TAVRIX_EVENT_PASS_THROUGH) {
        event.argument = 0;
        const char* name = reinterpret_cast<const char*>(lparam);
        if (name != nullptr) event.text = std::string(name);
    } else {
        // Only the low 32 bits count, read as signed: 0xFFFFFFFF gives -1 whether or not the
        // driver extended the sign.
        event.argument = static_cast<std::int32_t>(static_cast<std::uint32_t>(lparam));
    }
    if (event.code == TAVRIX_EVENT_SET_ITEM_OUTPUT || event.code == TAVRIX_EVENT_ITEM_IN_POCKET ||
        event.code == TAVRIX_EVENT_ITEM_IS_SUSPENDED)
        m_ItemId = event.argument;
    // Shared because m_Pending may let go of it in FlushPending while this function still needs
    // the seq set there.
    auto pending = std::make_shared<PendingEvent>();
    {
        std::lock_guard lock(m_Mutex);
        if (SessionWriter* session = Session()) {
            event.time = Now();
            pending->entry = std::move(event);
            // Another thread is inside a call, so the service may not see this event until that
            // call is over. Without a call, or on the calling thread itself, it is written at
            // once.
            if (m_CallDepth > 0 && m_CallThread != std::this_thread::get_id())
                m_Pending.push_back(pending);
            else
                pending->seq = session->Add(pending->entry);
        }
    }
    // Forwarded without the lock: the service may call exports while handling the event, and
    // BeginCall needs the same mutex.
    const std::intptr_t result = forward();
    std::lock_guard lock(m_Mutex);
    if (pending->seq == 0 && !m_Pending.empty()) FlushPending();  // the service has seen it
    // An end is written only for an event that reached the file, and only while a session is open.
    // It carries the event's number, by which the loader pairs the two.
    if (pending->seq != 0 && m_Session && !m_Session->Failed()) {
        Entry end;
        end.kind = Entry::Kind::End;
        end.time = Now();
        end.event = pending->seq;
        m_Session->Add(std::move(end));
    }
    return result;
}

}  // namespace QNM::Recording
