// The text of an event request: {"jsonrpc":"2.0","method":NAME,"id":N,"params":{...}}
// (jsonrpc/RequestEnvelope.h), written in one pass into the string that is sent.
#pragma once

#include <cstdint>
#include <string>

#include "driver/events/EventParams.h"
#include "jsonrpc/RequestEnvelope.h"

namespace QNM::Driver {

template <class Wrapper>
std::string BuildEventRequest(Wrapper& wrapper, std::uint32_t id, const std::string& method,
                              std::int32_t code, std::intptr_t lparam, IqaFlags& flags,
                              EventFigures* figures = nullptr) {
    std::string request;
    request.reserve(1024);
    EventTextStream stream(request);
    EventWriter writer(stream);
    JsonRpc::WriteRequestEnvelope(writer, id, method, [&](EventWriter& paramsWriter) {
        paramsWriter.StartObject();
        WriteEventParams(paramsWriter, wrapper, code, lparam, flags, figures);
        paramsWriter.EndObject();
    });
    return request;
}

}  // namespace QNM::Driver
