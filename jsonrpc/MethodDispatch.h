// The message loop's one way into the method table.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

// Runs the method registered under `method` with the request's parameters; false when no
// method of that name exists. On success `result` holds the handler's result text.
bool DispatchToCallMap(const std::string& method, std::string& result, rapidjson::Document& params,
                       rapidjson::Writer<rapidjson::StringBuffer>& writer);
