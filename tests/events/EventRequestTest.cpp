// The event request written in one pass is byte for byte the request that the JSON-RPC
// layer builds from the "params" document.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "driver/events/EventRequest.h"
#include "jsonrpc/JsonRpc.h"
#include "tests/events/FakeDriverWrapper.h"

namespace {

TEST(EventRequest, EqualsTheRequestBuiltFromTheParsedParams) {
    struct Case {
        std::uint32_t id;
        const char* method;
        std::int32_t code;
        std::intptr_t lparam;
    };
    const std::vector<Case> cases = {
        {1, "TransportNewState", 0, (3 << 16) | 2},
        {2, "TransportSetItemOutput", 13, 17},
        {0xFFFFFFFFu, "TransportReadyToSetEndorsement", 19, (2 << 16) | 1},
        {7, "TransportUnknownState", 25, 0},
    };
    for (const Case& c : cases) {
        FakeDriverWrapper wrapper;
        wrapper.anyTestFailed = 1;
        IqaFlags flags{true, true};
        const std::string request =
            BuildEventRequest(wrapper, c.id, c.method, c.code, c.lparam, flags);

        rapidjson::Document parsed;
        ASSERT_FALSE(parsed.Parse(request.c_str()).HasParseError()) << request;
        rapidjson::Document params;
        params.CopyFrom(parsed["params"], params.GetAllocator());
        EXPECT_EQ(request, BuildRequestMessage(c.id, c.method, params)) << c.method;
    }
}

TEST(EventRequest, FirstRequestToAClientHasTheDocumentedFrame) {
    FakeDriverWrapper wrapper;
    IqaFlags flags;
    const std::string request = BuildEventRequest(wrapper, 1, "TransportNewState", 0, 5, flags);
    EXPECT_EQ(request, R"({"jsonrpc":"2.0","method":"TransportNewState","id":1,)"
                       R"("params":{"NewState":5,"PreviousState":0}})");
}

}  // namespace
