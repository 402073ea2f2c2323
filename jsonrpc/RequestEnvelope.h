// The envelope of a JSON-RPC request that the service sends the client (an event request):
// {"jsonrpc":"2.0","method":NAME,"id":N,"params":...}, its members in this order. It is the one
// writer of that envelope; the event requests and BuildRequestMessage both write through it.
#pragma once

#include <rapidjson/rapidjson.h>

#include <cstdint>
#include <string_view>

namespace QNM::JsonRpc {

// Writes the envelope with `writer` (a RapidJSON writer); `writeParams(writer)` writes the value
// of "params" (one object).
template <class Writer, class WriteParams>
void WriteRequestEnvelope(Writer& writer, std::uint32_t id, std::string_view method,
                          WriteParams&& writeParams) {
    writer.StartObject();
    writer.Key("jsonrpc");
    writer.String("2.0");
    writer.Key("method");
    writer.String(method.data(), static_cast<rapidjson::SizeType>(method.size()));
    writer.Key("id");
    writer.Uint(id);
    writer.Key("params");
    writeParams(writer);
    writer.EndObject();
}

}  // namespace QNM::JsonRpc
