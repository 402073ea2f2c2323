// The text of an event request: {"jsonrpc":"2.0","method":NAME,"id":N,"params":{...}},
// written in one pass into the string that is sent.
#pragma once

#include <cstdint>
#include <string>

#include "driver/events/EventParams.h"

template <class Wrapper>
std::string BuildEventRequest(Wrapper& wrapper, std::uint32_t id, const std::string& method,
                              std::int32_t code, std::intptr_t lparam, IqaFlags& flags,
                              EventFigures* figures = nullptr) {
    std::string request;
    request.reserve(1024);
    EventTextStream stream(request);
    EventWriter writer(stream);
    writer.StartObject();
    writer.Key("jsonrpc");
    writer.Value("2.0");
    writer.Key("method");
    writer.Value(method);
    writer.Key("id");
    writer.Uint(id);
    writer.Key("params");
    writer.StartObject();
    WriteEventParams(writer, wrapper, code, lparam, flags, figures);
    writer.EndObject();
    writer.EndObject();
    return request;
}
