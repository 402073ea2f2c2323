// A separate process for the logging tests: writes rings, arms dumps, draws entry ids and loads
// the key file, so that the tests exercise real cross-process sharing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogEntryId.h"
#include "logging/LogKeys.h"
#include "logging/LogReading.h"
#include "logging/LogWriter.h"
#include "logging/MemoryLogger.h"
#include "logging/SharedMemory.h"
#include "logging/SharedMemoryLogger.h"
#include "tests/logging/LoggingTestSupport.h"

namespace {

using namespace QNM::Logging;

// Waits until the start file exists, so that all helpers begin at once.
void WaitForStart(const std::string& startFile) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(startFile) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int Fail(const std::string& why) {
    std::cerr << "helper: " << why << "\n";
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail("no command");
    const std::string command = argv[1];
    if (command == "write-plain" && argc == 8) {
        // write-plain NAME COUNT LENGTH LINES TAG START
        PlainRingWriter writer;
        if (!writer.Open(argv[2], std::atoi(argv[3]), std::atoi(argv[4]))) {
            return Fail("cannot open the ring");
        }
        WaitForStart(argv[7]);
        const int lines = std::atoi(argv[5]);
        for (int i = 0; i < lines; ++i) {
            writer.WriteLine(std::string(argv[6]) + " line " + std::to_string(i));
        }
        return 0;
    }
    if (command == "write-service" && argc == 4) {
        // write-service LINES TAG: through the service channel (enciphered, channel key)
        const int lines = std::atoi(argv[2]);
        for (int i = 0; i < lines; ++i) {
            if (!ServiceLog().Write(argv[3], " line ", i)) return Fail("service channel detached");
        }
        return 0;
    }
    if (command == "write-until-killed" && argc == 5) {
        // write-until-killed TAG THREADS DUMPFOLDER: writes through both channels from several
        // threads, with trace scopes, and keeps the service ring's dump slot armed, until the
        // process is killed
        const std::string tag = argv[2];
        const int threads = std::atoi(argv[3]);
        const std::string dumps = argv[4];
        // Its own dump folder before its first record: a slot that another writer armed can
        // be reached by this writer's records too, and a dump without a folder would go into
        // the working folder.
        if (ServiceLog().Backend() == nullptr) return Fail("service channel detached");
        ServiceLog().Backend()->Logger().SetAutoSave(dumps, tag);
        if (!ServiceLog().Write(tag, " ready")) return Fail("service channel detached");
        // Both rings are set up before "ready": one a killed creator left unfinished is
        // replaced here first.
        if (!LibraryLog().Write(tag, " library line ready"))
            return Fail("library channel detached");
        std::cout << "ready" << std::endl;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([tag, t] {
                for (std::uint64_t i = 0;; ++i) {
                    FunctionTrace trace(ServiceLog(), false, "KilledWriter", tag, t, i);
                    ServiceLog().Write(tag, " thread ", t, " line ", i, " ",
                                       std::string(i % 300, 'x'));
                    LibraryLog().Write(tag, " library line ", i);
                }
            });
        }
        for (;;) {
            ServiceLog().Backend()->Logger().SetAutoSave(dumps, tag);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (command == "arm" && argc == 5) {
        // arm NAME FOLDER PREFIX: arms the dump slot of an existing ring and leaves
        SharedMemoryLogger<MemoryLogger> ring;
        if (!ring.Attach(argv[2], 1000, 256, true)) return Fail("cannot attach");
        ring.Logger().SetAutoSave(argv[3], argv[4]);
        std::cout << ring.Logger().DumpSlot() << "\n";
        return 0;
    }
    if (command == "raw-records" && argc == 4) {
        // raw-records NAME COUNT: opens the machine-wide ring's section as it is (no logging
        // class) and prints the first COUNT slots' entry ids and texts, read at their offsets
        SharedMemory section(kGlobalPrefix + std::string(argv[2]), 0, SharedMemory::Leftovers::Keep,
                             SharedMemory::Creation::OpenExisting);
        const auto* ring = static_cast<const unsigned char*>(section.Payload());
        if (ring == nullptr) return Fail(section.Error());
        const std::uint32_t length = logtest::RawU32(ring + 4);
        const std::uint32_t records = logtest::RawU32(ring + 8);
        const std::uint32_t first = logtest::RawU32(ring + 12);
        const std::uint32_t count = static_cast<std::uint32_t>(std::atoi(argv[3]));
        std::printf("%u %u %u\n", length, records, first);
        for (std::uint32_t slot = 0; slot < count && slot < records; ++slot) {
            const unsigned char* record = ring + first + std::size_t{slot} * (20 + length);
            const std::string text(reinterpret_cast<const char*>(record + 20),
                                   strnlen(reinterpret_cast<const char*>(record + 20), length));
            std::printf("%u %s\n", logtest::RawU32(record + 8), text.c_str());
        }
        return 0;
    }
    if (command == "entry-ids" && argc == 4) {
        // entry-ids COUNT START
        LogEntryId ids;
        if (!ids.IsShared()) return Fail("entry-id section not shared");
        WaitForStart(argv[3]);
        const int count = std::atoi(argv[2]);
        for (int i = 0; i < count; ++i) std::printf("%u\n", ids.Next());
        return 0;
    }
    if (command == "keys" && argc == 4) {
        // keys PATH START: prints a digest of the texts (never the texts)
        WaitForStart(argv[3]);
        const LogKeys keys = LoadOrCreateLogKeys(argv[2]);
        if (!keys.problem.empty()) return Fail(keys.problem);
        const std::string all =
            keys.texts.defaultA + keys.texts.defaultB + keys.texts.channelA + keys.texts.channelB;
        std::cout << std::hash<std::string>{}(all) << "\n";
        return 0;
    }
    return Fail("bad command " + command);
}
