// The message loop's one way into the method table: the table that the service hands it.
#pragma once

#include "jsonrpc/MethodTable.h"

// The table that requests are dispatched to; set by the server start before the endpoint
// opens, cleared (nullptr) when the table goes away. Without a table no method is found.
void UseMethodTable(MethodTable* table);

// Runs the method registered under `method` with the request's parameters; false when no
// method of that name exists. On success `result` holds the handler's result text.
bool DispatchToCallMap(const std::string& method, std::string& result, rapidjson::Document& params,
                       rapidjson::Writer<rapidjson::StringBuffer>& writer);
