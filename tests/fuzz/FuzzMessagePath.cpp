// Fuzz target: a client's text frames through the whole message path. Each input is a sequence
// of text frames, one per line. Every frame goes in through the WebSocket handler's frame
// callback for an admitted client, is taken off the queue by the message loop (or, while an
// event request is outstanding, by the stand-in driver thread, as the event sender does), is
// checked as JSON-RPC, dispatched through a method table of scripted handlers and answered;
// the scripted driver raises events whose answers the following frames give, rightly or not.
//
// A stand-in connection writer records every frame the handler writes, and each is checked: it is a
// JSON-RPC 2.0 object, an answer carries null or the id of a request of this input, event request
// ids never repeat, and the event bookkeeping never holds more than the one outstanding request.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jsonrpc/EventSession.h"
#include "jsonrpc/JsonRpc.h"
#include "jsonrpc/JsonText.h"
#include "jsonrpc/MessageLoop.h"
#include "jsonrpc/MethodTable.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "websocket/ConnectionIo.h"
#include "websocket/WebSocketHandler.h"

using QNM::JsonRpc::BuildRequestMessage;
using QNM::JsonRpc::EventSession;
using QNM::JsonRpc::GetLongFromJason;
using QNM::JsonRpc::GetStringFromJason;
using QNM::JsonRpc::MessageLoop;
using QNM::JsonRpc::MethodTable;
using QNM::JsonRpc::ParseJsonText;
using QNM::WebSocket::ConnectionIo;
using QNM::WebSocket::WebSocketHandler;

namespace {

TavrixTest::PrivateTestEnvironment environment("tavrix-fuzz-msg-", "fuzz-message-path");

mg_connection* const kClient = reinterpret_cast<mg_connection*>(0x1000);

void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "message path: %s: %s\n", what, detail.c_str());
    std::abort();
}

// What the handler wrote to the client: text frames it composed itself, decoded.
std::mutex writtenFramesLock;
std::vector<std::string> writtenFrames;  // writtenFramesLock

void RecordRaw(const unsigned char* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 2) Fail("short frame header", "");
        const unsigned first = data[at];
        std::uint64_t length = data[at + 1] & 0x7F;
        if ((data[at + 1] & 0x80) != 0) Fail("masked frame from the server", "");
        at += 2;
        if (length == 126 || length == 127) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            if (size - at < bytes) Fail("short extended length", "");
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | data[at + i];
            at += bytes;
        }
        if (size - at < length) Fail("frame longer than the write", "");
        if (first == 0x81) {
            std::lock_guard lock(writtenFramesLock);
            writtenFrames.emplace_back(reinterpret_cast<const char*>(data + at), length);
        }
        at += length;
    }
}

// The one stand-in connection has a good upgrade request and takes every byte.
class RecordingIo final : public ConnectionIo {
public:
    const char* Header(const mg_connection* connection, const char* name) override {
        if (connection == kClient && std::string_view(name) == "Sec-WebSocket-Key") {
            return "dGhlIHNhbXBsZSBub25jZQ==";
        }
        return nullptr;
    }
    int WriteRaw(mg_connection* connection, const char* data, std::size_t size) override {
        if (connection != kClient) Fail("write to an unknown connection", "");
        RecordRaw(reinterpret_cast<const unsigned char*>(data), size);
        return static_cast<int>(size);
    }
    int WriteFrame(mg_connection* connection, int, const char*, std::size_t size) override {
        if (connection != kClient) Fail("frame to an unknown connection", "");
        return static_cast<int>(size);
    }
};

RecordingIo recordingIo;
WebSocketHandler handler{recordingIo};
EventSession events;

// The scripted driver: calls ask for events that the stand-in driver thread raises after the
// call has been answered, as the real driver sends them to its window.
std::deque<std::string> eventsToRaise;

std::string ParamString(rapidjson::Document& params, const char* name) {
    std::string value;
    if (params.IsObject()) GetStringFromJason(params, name, value);
    return value;
}

std::int32_t ParamLong(rapidjson::Document& params, const char* name) {
    std::int32_t value = 0;
    if (params.IsObject()) GetLongFromJason(params, name, value);
    return value;
}

class ScriptedTable final : public MethodTable {
public:
    ScriptedTable() {
        m_Map["StartUp"] = [](rapidjson::Document&, auto&) { return std::string("true"); };
        m_Map["StartFeeding"] = [](rapidjson::Document& params, auto&) {
            const std::int32_t items = ParamLong(params, "Count");
            eventsToRaise.push_back("TransportNewState");
            if (items > 0) eventsToRaise.push_back("TransportNewItem");
            return std::string("true");
        };
        m_Map["RaiseEvent"] = [](rapidjson::Document& params, auto&) {
            const std::string name = ParamString(params, "Name");
            if (name.empty()) return std::string("false");
            eventsToRaise.push_back(name);
            return std::string("true");
        };
        // The driver's texts come back as results: quotes, control characters, a NUL inside.
        m_Map["GetInfo"] = [](rapidjson::Document& params, auto&) {
            return ParamString(params, "Text") + std::string("\"\\\x01\0tail", 9);
        };
        m_Map["SetEndorseText"] = [](rapidjson::Document& params, auto&) {
            const std::int32_t side = ParamLong(params, "Side");
            return std::string(ParamString(params, "Text").size() < 80 && side >= 0 ? "true"
                                                                                    : "false");
        };
        m_Map["GetValue"] = [](rapidjson::Document& params, auto&) {
            return std::to_string(ParamLong(params, "Value"));
        };
    }
};

ScriptedTable scriptedTable;
MessageLoop loop{handler, events, scriptedTable};

// Ids a response may carry: those of the requests of this input, as the writer prints them.
std::set<std::string> requestIds;
std::set<std::uint32_t> eventIds;
std::uint32_t lastEventId = 0;

std::string IdText(const rapidjson::Value& id) {
    if (id.IsInt64()) return std::to_string(id.GetInt64());
    if (id.IsString()) {
        std::string text(1, '"');
        return text.append(id.GetString(), id.GetStringLength()).append(1, '"');
    }
    return "null";
}

void NoteRequestId(const std::string& text) {
    rapidjson::Document document;
    if (!ParseJsonText(text, document) || !document.IsObject()) return;
    const auto id = document.FindMember("id");
    if (id != document.MemberEnd()) requestIds.insert(IdText(id->value));
}

void CheckWritten() {
    std::vector<std::string> written;
    {
        std::lock_guard lock(writtenFramesLock);
        written.swap(writtenFrames);
    }
    for (const std::string& text : written) {
        rapidjson::Document document;
        if (!ParseJsonText(text, document) || !document.IsObject()) Fail("not JSON", text);
        const auto version = document.FindMember("jsonrpc");
        if (version == document.MemberEnd() || !version->value.IsString() ||
            std::string_view(version->value.GetString()) != "2.0") {
            Fail("no \"jsonrpc\":\"2.0\"", text);
        }
        const auto id = document.FindMember("id");
        if (id == document.MemberEnd()) Fail("no id", text);
        if (document.HasMember("method")) {  // an event request of the scripted driver
            if (!id->value.IsUint() || id->value.GetUint() == 0) Fail("bad event id", text);
            if (!eventIds.insert(id->value.GetUint()).second) Fail("event id repeats", text);
            continue;
        }
        if (document.HasMember("result") == document.HasMember("error")) {
            Fail("neither one result nor one error", text);
        }
        if (!id->value.IsNull() && requestIds.count(IdText(id->value)) == 0) {
            Fail("answer with an id no request had", text);
        }
    }
}

void CheckBookkeeping() {
    if (events.OutstandingCount() < 0) Fail("EventInProgress below zero", "");
    if (events.OutstandingCount() > 1) Fail("more than one event outstanding", "");
    const std::size_t pending = events.OwedCount();
    if (pending > 1) Fail("more than one pending event request", "");
    if (!events.EventOutstanding() && pending != 0 && events.OldestOwed() != lastEventId) {
        Fail("a stale pending event request", "");
    }
}

// The stand-in driver thread raises the next event the driver asked for, as the event sender
// does: numbered, recorded, written under EventLock, then it waits for the answer.
void RaiseNextEvent() {
    if (eventsToRaise.empty() || events.EventOutstanding()) return;
    const std::string name = eventsToRaise.front();
    eventsToRaise.pop_front();
    const std::uint32_t id = events.NextEventRequestId();
    if (id <= lastEventId) Fail("event ids went backwards", std::to_string(id));
    lastEventId = id;
    rapidjson::Document arguments;
    arguments.SetObject();
    arguments.AddMember("State", rapidjson::Value(3), arguments.GetAllocator());
    events.RecordEventRequest(id, name);
    QNM::Platform::RecursiveMutexLock lock(events.EventLock());
    if (handler.WriteEventRequest(handler.CurrentSession(),
                                  BuildRequestMessage(id, name, arguments), id)) {
        events.RequestWritten();
    } else {
        Fail("event request not written", name);
    }
}

// One frame of the client, handled on the thread that would take it.
void HandleFrame(std::string frame) {
    NoteRequestId(frame);
    if (!handler.handleData(nullptr, kClient, 0x81, frame.data(), frame.size())) {
        Fail("the handler dropped the client", frame);
    }
    if (events.EventOutstanding()) {
        std::string message;
        if (!handler.TakeQueuedMessage(message)) Fail("queued frame missing", frame);
        QNM::Platform::RecursiveMutexLock lock(events.EventLock());
        loop.HandleTavrixCommand(message);
    } else {
        loop.ProcessMessage();
    }
    CheckBookkeeping();
    CheckWritten();
    RaiseNextEvent();
    CheckWritten();
}

// The client leaves with an event outstanding: the shutdown ends the wait, the next client
// starts with fresh bookkeeping.
void EndInput() {
    events.EndOutstandingEvent();
    std::string drained;
    while (handler.TakeQueuedMessage(drained)) {
    }
    events.NewClient();
    eventsToRaise.clear();
    requestIds.clear();
    eventIds.clear();
    lastEventId = 0;
    std::lock_guard lock(writtenFramesLock);
    writtenFrames.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    handler.SetHooks(WebSocketHandler::Hooks{
        .admitted = [] { events.NewClient(); },
        .messageQueued = {},
        .departed = {},
        .eventStillOwed = [](std::uint32_t id) { return events.IsOwed(id); },
    });
    if (!handler.handleConnection(nullptr, kClient)) Fail("client not admitted", "");
    handler.handleReadyState(nullptr, kClient);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        HandleFrame(std::string(input.substr(start, end - start)));
        start = end + 1;
    }
    EndInput();
    return 0;
}
