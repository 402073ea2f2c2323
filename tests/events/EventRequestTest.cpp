// The event request written in one pass is byte for byte the request that the JSON-RPC
// layer builds from the "params" document.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "driver/events/EventRequest.h"
#include "jsonrpc/JsonRpc.h"
#include "tests/events/FakeDriverWrapper.h"

using QNM::Driver::BuildEventRequest;
using QNM::Driver::IqaFlags;
using QNM::JsonRpc::BuildRequestMessage;

namespace {

// Takes "params" out of the finished request and lets BuildRequestMessage write them again. Equal
// text then proves the frame, the member order, the escapes and the number format at once.
TEST(EventRequest, EqualsTheRequestBuiltFromTheParsedParams) {
    struct Case {
        std::uint32_t id;
        const char* method;
        std::int32_t code;
        std::intptr_t lparam;
    };
    // The largest 32-bit id would show up an id that is written as a signed number. Code 25 covers
    // a request with empty params.
    const std::vector<Case> cases = {
        {1, "TransportNewState", TAVRIX_EVENT_NEW_STATE,
         (TAVRIX_STATE_ENABLING_OPTIONS << 16) | TAVRIX_STATE_CHANGE_OPTIONS},
        {2, "TransportSetItemOutput", TAVRIX_EVENT_SET_ITEM_OUTPUT, 17},
        {0xFFFFFFFFu, "TransportReadyToSetEndorsement", TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT,
         (TAVRIX_ENDORSE_AFTER_CODE_LINE << 16) | TAVRIX_SIDE_REAR},
        {7, "TransportUnknownState", 25, 0},
    };
    for (const Case& c : cases) {
        FakeDriverWrapper wrapper;
        // Together with the flags set below, this makes the item output event carry the full IQA
        // details, the largest text of the cases.
        wrapper.anyTestFailed = 1;
        IqaFlags flags{true, true};
        const std::string request =
            BuildEventRequest(wrapper, c.id, c.method, c.code, c.lparam, flags);

        rapidjson::Document parsed;
        ASSERT_FALSE(parsed.Parse(request.c_str()).HasParseError()) << request;
        rapidjson::Document params;
        // The copy lives in the allocator of its own document and does not depend on the parsed
        // request.
        params.CopyFrom(parsed["params"], params.GetAllocator());
        EXPECT_EQ(request, BuildRequestMessage(c.id, c.method, params)) << c.method;
    }
}

TEST(EventRequest, FirstRequestToAClientHasTheDocumentedFrame) {
    FakeDriverWrapper wrapper;
    IqaFlags flags;
    const std::string request = BuildEventRequest(
        wrapper, 1, "TransportNewState", TAVRIX_EVENT_NEW_STATE, TAVRIX_STATE_FEEDING, flags);
    // Spelled out by hand, so it would also catch a change that both builders share. With nothing
    // in the upper half of the argument, the previous state is 0.
    EXPECT_EQ(request, R"({"jsonrpc":"2.0","method":"TransportNewState","id":1,)"
                       R"("params":{"NewState":5,"PreviousState":0}})");
}

}  // namespace
