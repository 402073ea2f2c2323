// The simulator's calls for images, image quality, the image file set,
// options, information, pass-through and the log.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Paths.h"
#include "simulator/Base64Writer.h"
#include "simulator/PassThrough.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"
#include "simulator/TextOutput.h"
#include "simulator/TransportState.h"

namespace QNM::Simulator {

namespace {

// Answered by GetInfo under Version/Library.
constexpr const char* kLibraryVersion = "1.0.0.0";

// Opens with trunc unless append is set, so an existing file is replaced by default. The result
// covers opening, writing and flushing.
bool WriteFile(const std::string& path, const void* data, std::size_t size, bool append) {
    std::ofstream out(Platform::FileSystemPath(path),
                      std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The flush pushes buffered bytes out while the stream can still report a failure; the
    // destructor would close the file without telling anyone.
    return static_cast<bool>(out.flush());
}

// Compares without stopping at the first difference.
bool SameCode(std::string_view given, std::string_view expected) {
    // An empty expected code matches nothing, not even an empty argument.
    if (expected.empty()) return false;
    // A length mismatch has to be noted up front because the loop covers only the expected length:
    // "abcd" against "abc" shows no difference in three steps and is rejected by this 1 alone. A
    // shorter given text is read as zero bytes past its end.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i]) ^
                      (i < given.size() ? static_cast<unsigned char>(given[i]) : 0u);
    return difference == 0;
}

}  // namespace

// ---- Images ----

std::shared_ptr<ItemImages> Simulator::ImagesOf(std::int32_t side, std::int32_t colourType,
                                                std::int32_t& status) {
    // The caller must hold m_Mutex, since m_Item is read here. The returned shared_ptr is a copy,
    // so the images stay alive after the caller unlocks, even if the item changes. When it is
    // null, status holds the reason. Arguments are judged before the item, so a bad side gives
    // kBadArgument even with no item.
    status = kOk;
    if (!ValidSide(side) || !ValidColourType(colourType)) {
        status = kBadArgument;
        return nullptr;
    }
    if (!m_Item) {
        status = kNoItem;
        return nullptr;
    }
    // A colour type can be valid and still lie outside the captured ones; that is reported as
    // missing data, not as a bad argument.
    if (colourType >= kCapturedColourTypes || !m_Item->images) {
        status = kNotAvailable;
        return nullptr;
    }
    return m_Item->images;
}

// The output is zeroed first, so every failure past the null check leaves 0 there. The mutex is
// held only while ImagesOf copies the pointer; the address is then looked up through that copy,
// and an address of 0 becomes kNotAvailable.
std::int32_t Simulator::GetImageAddress(std::int32_t side, std::int32_t colourType,
                                        std::int32_t* address) {
    if (address == nullptr) return kBadArgument;
    *address = 0;
    std::int32_t status = kOk;
    std::shared_ptr<ItemImages> images;
    {
        std::lock_guard lock(m_Mutex);
        images = ImagesOf(side, colourType, status);
    }
    if (!images) return status;
    *address = static_cast<std::int32_t>(images->Address(side, colourType));
    return *address != 0 ? kOk : kNotAvailable;
}

// Works like GetImageAddress: pointer copied under the lock, image read after it. An empty image
// counts as kNotAvailable, so kOk never comes with a count of 0.
std::int32_t Simulator::GetImageByteCount(std::int32_t side, std::int32_t colourType,
                                          std::int32_t* count) {
    if (count == nullptr) return kBadArgument;
    *count = 0;
    std::int32_t status = kOk;
    std::shared_ptr<ItemImages> images;
    {
        std::lock_guard lock(m_Mutex);
        images = ImagesOf(side, colourType, status);
    }
    if (!images) return status;
    *count = static_cast<std::int32_t>(images->Image(side, colourType).size());
    return *count != 0 ? kOk : kNotAvailable;
}

// Encodes straight into the caller's buffer after m_Mutex is released, so a large image does not
// hold up other calls. Failures after the argument check leave an empty text when size allows one.
std::int32_t Simulator::GetImageBase64(std::int32_t side, std::int32_t colourType, char* buffer,
                                       std::int32_t size) {
    if (buffer == nullptr || size < 0) return kBadArgument;
    std::int32_t status = kOk;
    std::shared_ptr<ItemImages> images;
    {
        std::lock_guard lock(m_Mutex);
        images = ImagesOf(side, colourType, status);
    }
    if (!images) {
        WriteText("", buffer, size);
        return status;
    }
    // The reference is into the object held by the local images pointer, which must therefore
    // outlive the encoding below.
    const Bytes& image = images->Image(side, colourType);
    if (image.empty()) {
        WriteText("", buffer, size);
        return kNotAvailable;
    }
    // The extra 1 is for the terminator. Three image bytes become four characters, so size 5 is
    // enough and size 4 gives kBufferTooSmall. Nothing is encoded partially.
    if (Base64Length(image.size()) + 1 > static_cast<std::size_t>(size)) {
        if (size > 0) buffer[0] = '\0';
        return kBufferTooSmall;
    }
    WriteBase64(image.data(), image.size(), buffer);
    return kOk;
}

// Writes the image under its given name in the Images folder below the data folder, replacing a
// file of that name.
std::int32_t Simulator::SaveImageToFile(std::int32_t side, std::int32_t colourType,
                                        const char* fileName) {
    // Names with separators, a colon or just dots are rejected, so the result is a direct child of
    // the Images folder.
    if (fileName == nullptr || !IsPlainFileName(fileName)) return kBadArgument;
    std::int32_t status = kOk;
    std::shared_ptr<ItemImages> images;
    std::string folder;
    {
        // Images and folder are both copied under one lock; the slow disk work then runs without
        // it.
        std::lock_guard lock(m_Mutex);
        images = ImagesOf(side, colourType, status);
        folder = m_DataFolder + Platform::NativePath("/Images");
    }
    if (!images) return status;
    const Bytes& image = images->Image(side, colourType);
    if (image.empty()) return kNotAvailable;
    std::error_code error;
    // The error_code form does not throw. Its result can be ignored because a folder that could
    // not be made causes WriteFile to fail, which gives kIoError.
    std::filesystem::create_directories(Platform::FileSystemPath(folder), error);
    if (!WriteFile(folder + Platform::kPathSeparator + fileName, image.data(), image.size(), false))
        return kIoError;
    m_Log.Write(std::string("Image saved to ") + folder + Platform::kPathSeparator + fileName);
    return kOk;
}

// ---- Image quality ----

const IqaTestResult* Simulator::IqaTest(std::int32_t side, std::int32_t colourType,
                                        std::int32_t test, std::int32_t& status) const {
    // The caller must keep m_Mutex for as long as it uses the result, because the pointer leads
    // into m_Item->iqa and nothing here keeps that alive. Test numbers start at 1 and end at
    // kIqaTestCount - 1; 0 is a bad argument.
    status = kOk;
    if (!ValidSide(side) || !ValidColourType(colourType) || test < 1 || test >= kIqaTestCount) {
        status = kBadArgument;
        return nullptr;
    }
    if (!m_Item) {
        status = kNoItem;
        return nullptr;
    }
    // The order matters: iqa must exist and the colour type must be a captured one before
    // available is indexed with it.
    if (!m_Item->iqa || colourType >= kCapturedColourTypes ||
        !m_Item->iqa->available[side][colourType]) {
        status = kNotAvailable;
        return nullptr;
    }
    return &m_Item->iqa->tests[side][colourType][test];
}

std::int32_t Simulator::IQASetDocType(const char* name) {
    // The empty check is needed on its own, as IsPrintableText accepts an empty text.
    if (name == nullptr || *name == '\0' || !IsPrintableText(name, 64)) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    m_IqaDocType = name;
    return kOk;
}

// Speaks for the whole item, not one side or test. The result is also 0 with kNoItem and
// kNotAvailable, so only kOk makes 0 mean that no test failed.
std::int32_t Simulator::IQAAnyTestFailed(std::int32_t* result) {
    if (result == nullptr) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    *result = 0;
    if (!m_Item) return kNoItem;
    if (!m_Item->iqa) return kNotAvailable;
    *result = m_Item->iqa->anyFailed ? 1 : 0;
    return kOk;
}

std::int32_t Simulator::IQAGetTestResultValue(std::int32_t side, std::int32_t colourType,
                                              std::int32_t test, std::int32_t index,
                                              std::int32_t* value) {
    if (value == nullptr) return kBadArgument;
    *value = 0;
    std::lock_guard lock(m_Mutex);
    std::int32_t status = kOk;
    const IqaTestResult* r = IqaTest(side, colourType, test, status);
    if (r == nullptr) return status;
    // Values are numbered from 1, and how many there are depends on the test. Index 1 reads
    // values[0]. The check follows IqaTest, so a missing item is reported before a bad index.
    if (index < 1 || index > IqaValueCount(test)) return kBadArgument;
    *value = r->values[static_cast<std::size_t>(index - 1)];
    return kOk;
}

// A count of 0 with kOk means the test has a result and no recorded failures; any other status
// also leaves 0.
std::int32_t Simulator::IQAGetTestFailureCount(std::int32_t side, std::int32_t colourType,
                                               std::int32_t test, std::int32_t* count) {
    if (count == nullptr) return kBadArgument;
    *count = 0;
    std::lock_guard lock(m_Mutex);
    std::int32_t status = kOk;
    const IqaTestResult* r = IqaTest(side, colourType, test, status);
    if (r == nullptr) return status;
    *count = static_cast<std::int32_t>(r->failures.size());
    return kOk;
}

// Failures are numbered from 1 up to the count given by IQAGetTestFailureCount.
std::int32_t Simulator::IQAGetTestFailureID(std::int32_t side, std::int32_t colourType,
                                            std::int32_t test, std::int32_t number,
                                            std::int32_t* id) {
    if (id == nullptr) return kBadArgument;
    *id = 0;
    std::lock_guard lock(m_Mutex);
    std::int32_t status = kOk;
    const IqaTestResult* r = IqaTest(side, colourType, test, status);
    if (r == nullptr) return status;
    // A number out of range is kNotFound, not kBadArgument. With two failures, 1 and 2 succeed and
    // 3 gives kNotFound, so a caller can count up until it sees that status.
    if (number < 1 || number > static_cast<std::int32_t>(r->failures.size())) return kNotFound;
    *id = r->failures[static_cast<std::size_t>(number - 1)].id;
    return kOk;
}

// Same numbering as IQAGetTestFailureID. The lock stays held through WriteText because the text is
// read directly from the item.
std::int32_t Simulator::IQAGetTestFailureText(std::int32_t side, std::int32_t colourType,
                                              std::int32_t test, std::int32_t number, char* buffer,
                                              std::int32_t size) {
    if (buffer == nullptr || size < 0) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    std::int32_t status = kOk;
    const IqaTestResult* r = IqaTest(side, colourType, test, status);
    if (r == nullptr || number < 1 || number > static_cast<std::int32_t>(r->failures.size())) {
        WriteText("", buffer, size);
        // A null r means IqaTest has already set the reason; otherwise only the number was out of
        // range.
        return r == nullptr ? status : kNotFound;
    }
    return WriteText(r->failures[static_cast<std::size_t>(number - 1)].text, buffer, size);
}

std::int32_t Simulator::IQAGetTestTime(std::int32_t side, std::int32_t colourType,
                                       std::int32_t test, std::int32_t* time) {
    if (time == nullptr) return kBadArgument;
    *time = 0;
    std::lock_guard lock(m_Mutex);
    std::int32_t status = kOk;
    const IqaTestResult* r = IqaTest(side, colourType, test, status);
    if (r == nullptr) return status;
    *time = r->timeMicroseconds;
    return kOk;
}

// ---- Image file set ----

std::int32_t Simulator::SetImageFileSetText(int which, const char* text) {
    // The slot number must be checked before it indexes m_FileSetTexts. An empty text is accepted
    // and clears the slot.
    if (text == nullptr || which < 0 || which > 3 || !IsPrintableText(text, 1024))
        return kBadArgument;
    std::lock_guard lock(m_Mutex);
    m_FileSetTexts[static_cast<std::size_t>(which)] = text;
    return kOk;
}

std::int32_t Simulator::GetImageFileSetText(int which, char* buffer, std::int32_t size) {
    if (which < 0 || which > 3) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    // WriteText does the buffer and size checks here.
    return WriteText(m_FileSetTexts[static_cast<std::size_t>(which)], buffer, size);
}

std::int32_t Simulator::SetImageFileSetItemBinData(const char* data, std::int32_t length) {
    // Null is accepted only together with length 0, which clears the data.
    if (length < 0 || length > 65536 || (data == nullptr && length > 0)) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    // The length is explicit, so zero bytes inside the data are kept. The "" stands in for null
    // because assign needs a valid pointer even for length 0.
    m_FileSetBinData.assign(data == nullptr ? "" : data, static_cast<std::size_t>(length));
    return kOk;
}

std::int32_t Simulator::GetImageFileSetItemBinData(char* buffer, std::int32_t size) {
    if (buffer == nullptr || size < 0) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    const std::size_t n = m_FileSetBinData.size();
    // This is binary data, so no room for a terminator is demanded: 10 bytes fit in size 10
    // without one, and size 11 gets one as well. When the data does not fit, the buffer is left
    // untouched, unlike with WriteText.
    if (n > static_cast<std::size_t>(size)) return kBufferTooSmall;
    if (n > 0) std::memcpy(buffer, m_FileSetBinData.data(), n);
    if (n < static_cast<std::size_t>(size)) buffer[n] = '\0';
    return kOk;
}

// ---- Options and information ----

void Simulator::LoadOptionFiles() {
    // A file that cannot be loaded leaves its document as it is. Loading replaces the whole
    // document, so the defaults have to be added afterwards. The transport information is built
    // anew and not read from its file.
    if (auto doc = IniDocument::Load(m_OptionPaths[kGenericFile])) m_Generic = std::move(*doc);
    if (auto doc = IniDocument::Load(m_OptionPaths[kDriverFile])) m_Driver = std::move(*doc);
    AddGenericDefaults(m_Generic);
    AddDriverDefaults(m_Driver);
    m_TransportInfo = MakeTransportInfo();
    // Writing all three back puts the added defaults on disk. A failed write is only logged, as an
    // error line so that it appears even with logging off; the options in memory remain in use.
    for (int which = 0; which < 3; ++which)
        if (!SaveOptionFile(which))
            m_Log.Write("Cannot write " + m_OptionPaths[static_cast<std::size_t>(which)], true);
}

// Does not lock m_Mutex itself; the option setters call it with the lock held. Any number other
// than the generic and driver ones selects the transport information, so callers must check the
// range first.
bool Simulator::SaveOptionFile(int which) {
    const IniDocument& doc = which == kGenericFile  ? m_Generic
                             : which == kDriverFile ? m_Driver
                                                    : m_TransportInfo;
    return doc.Save(m_OptionPaths[static_cast<std::size_t>(which)]);
}

namespace {

// Checks everything before Set, so a rejected call leaves the document unchanged. The null test
// comes first because the checks after it read the texts.
std::int32_t SetOption(IniDocument& doc, const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr) return kBadArgument;
    if (!IniDocument::IsSafeSectionName(section) || !IniDocument::IsSafeKeyName(key) ||
        !IniDocument::IsSafeValue(value) || std::strlen(value) > 8192)
        return kBadArgument;
    doc.Set(section, key, value);
    return kOk;
}

std::int32_t GetOption(const IniDocument& doc, const char* section, const char* key, char* buffer,
                       std::int32_t size) {
    if (section == nullptr || key == nullptr || buffer == nullptr || size < 0) return kBadArgument;
    auto value = doc.Get(section, key);
    // A missing key gives an empty text with kNotFound, while a key whose value is empty gives the
    // same text with kOk.
    if (!value) {
        WriteText("", buffer, size);
        return kNotFound;
    }
    return WriteText(*value, buffer, size);
}

}  // namespace

// Changes are accepted only while shut down or changing options, and the state is judged before
// the arguments. Each accepted change rewrites the file; kIoError concerns that file only, as the
// new value is already in m_Generic.
std::int32_t Simulator::SetGenericOption(const char* section, const char* key, const char* value) {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_SHUT_DOWN && m_State != TAVRIX_STATE_CHANGE_OPTIONS)
        return kWrongState;
    const std::int32_t status = SetOption(m_Generic, section, key, value);
    if (status != kOk) return status;
    return SaveOptionFile(kGenericFile) ? kOk : kIoError;
}

std::int32_t Simulator::GetGenericOption(const char* section, const char* key, char* buffer,
                                         std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return GetOption(m_Generic, section, key, buffer, size);
}

// Follows the same state rule and save step as SetGenericOption, on the driver document.
std::int32_t Simulator::SetDriverOption(const char* section, const char* key, const char* value) {
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_SHUT_DOWN && m_State != TAVRIX_STATE_CHANGE_OPTIONS)
        return kWrongState;
    const std::int32_t status = SetOption(m_Driver, section, key, value);
    if (status != kOk) return status;
    return SaveOptionFile(kDriverFile) ? kOk : kIoError;
}

std::int32_t Simulator::GetDriverOption(const char* section, const char* key, char* buffer,
                                        std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return GetOption(m_Driver, section, key, buffer, size);
}

// Reads the document in memory, not the file on disk.
std::int32_t Simulator::GetTransportInfo(const char* section, const char* key, char* buffer,
                                         std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return GetOption(m_TransportInfo, section, key, buffer, size);
}

// Takes a bare file name and places it in the data folder; a path is refused.
std::int32_t Simulator::SetOptionFileName(int which, const char* path) {
    if (path == nullptr || which < 0 || which > 2 || !IsPlainFileName(path)) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    if (m_State != TAVRIX_STATE_SHUT_DOWN && m_State != TAVRIX_STATE_CHANGE_OPTIONS)
        return kWrongState;
    const std::string full = m_DataFolder + Platform::kPathSeparator + path;
    // Kept so that the path can be put back if the save fails.
    const std::string before = m_OptionPaths[static_cast<std::size_t>(which)];
    m_OptionPaths[static_cast<std::size_t>(which)] = full;
    // The transport information is generated, so its new file is written but not loaded.
    if (which != kTransportInfoFileSlot) {
        IniDocument& doc = which == kGenericFile ? m_Generic : m_Driver;
        // A file that loads replaces the current options, then receives the defaults. If it does
        // not load, the current options are kept and written under the new name.
        if (auto loaded = IniDocument::Load(full)) {
            doc = std::move(*loaded);
            if (which == kGenericFile)
                AddGenericDefaults(doc);
            else
                AddDriverDefaults(doc);
        }
    }
    if (!SaveOptionFile(which)) {
        m_OptionPaths[static_cast<std::size_t>(which)] = before;
        return kIoError;
    }
    return kOk;
}

// After SetOptionFileName this is the full path including the data folder, not the bare name
// passed in.
std::int32_t Simulator::GetOptionFileName(int which, char* buffer, std::int32_t size) {
    if (which < 0 || which > 2) return kBadArgument;
    std::lock_guard lock(m_Mutex);
    return WriteText(m_OptionPaths[static_cast<std::size_t>(which)], buffer, size);
}

// The section picks the source: live members, whole option documents or single entries. Section
// and key are matched without regard to case in the comparisons made here.
std::int32_t Simulator::GetInfo(const char* section, const char* key, char* buffer,
                                std::int32_t size) {
    if (section == nullptr || key == nullptr || buffer == nullptr || size < 0) return kBadArgument;
    const std::string_view s(section), k(key);
    std::lock_guard lock(m_Mutex);
    // Stays empty when a known section is asked for an unknown key, which ends in kNotFound below.
    // Such a key is not looked up in m_TransportInfo, as only sections not named here reach the
    // last branch.
    std::optional<std::string> answer;
    if (EqualsNoCase(s, "Version")) {
        if (EqualsNoCase(k, "Library")) answer = kLibraryVersion;
        if (EqualsNoCase(k, "Firmware"))
            answer = m_TransportInfo.Get("Transport", "FirmwareVersion");
    } else if (EqualsNoCase(s, "State")) {
        if (EqualsNoCase(k, "Name")) answer = TransportStateName(m_State);
        if (EqualsNoCase(k, "Number")) answer = std::to_string(m_State);
        if (EqualsNoCase(k, "Previous")) answer = std::to_string(m_PreviousState);
    } else if (EqualsNoCase(s, "Counters")) {
        if (EqualsNoCase(k, "ItemsFed")) answer = std::to_string(m_ItemsFed);
        if (EqualsNoCase(k, "ItemsRequested")) answer = std::to_string(m_ItemsRequested);
        if (EqualsNoCase(k, "ItemsInHopper")) answer = std::to_string(m_Hopper);
        if (EqualsNoCase(k, "ItemsSinceStart")) answer = std::to_string(m_Sequence);
    } else if (EqualsNoCase(s, "Options")) {
        // These keys return a whole document as one text, so the buffer must be large enough for
        // all of it.
        if (EqualsNoCase(k, "Generic")) answer = m_Generic.Text();
        if (EqualsNoCase(k, "Driver")) answer = m_Driver.Text();
        if (EqualsNoCase(k, "TransportInfo")) answer = m_TransportInfo.Text();
    } else if (EqualsNoCase(s, "Exception")) {
        if (EqualsNoCase(k, "RecoveryCodeLine")) answer = m_RecoveryCodeLine;
        if (EqualsNoCase(k, "Type")) answer = std::to_string(m_ExceptionType);
        if (EqualsNoCase(k, "Device")) answer = std::to_string(m_ExceptionDevice);
    } else if (EqualsNoCase(s, kScenarioSection)) {
        // Read from the generic options in memory, so a value set through SetGenericOption shows
        // at once.
        answer = m_Generic.Get(kScenarioSection, k);
    } else {
        answer = m_TransportInfo.Get(s, k);
    }
    if (!answer) {
        WriteText("", buffer, size);
        return kNotFound;
    }
    return WriteText(*answer, buffer, size);
}

// ---- Pass-through ----

std::int32_t Simulator::GetPassthroughProperty(const char* property, char* buffer,
                                               std::int32_t size) {
    if (property == nullptr || buffer == nullptr || size < 0) return kBadArgument;
    const std::string_view name(property);
    std::lock_guard lock(m_Mutex);
    // The names below exclude one another, so at most one assigns a value; none leaves it empty
    // and leads to kNotFound.
    std::optional<std::string> value;
    if (EqualsNoCase(name, "SerialNumber"))
        value = m_TransportInfo.Get("Transport", "SerialNumber");
    if (EqualsNoCase(name, "FirmwareVersion"))
        value = m_TransportInfo.Get("Transport", "FirmwareVersion");
    if (EqualsNoCase(name, "Model")) value = m_TransportInfo.Get("Transport", "Model");
    if (EqualsNoCase(name, "DialogsSuppressed")) value = m_DialogsSuppressed ? "true" : "false";
    if (EqualsNoCase(name, "HopperCount")) value = std::to_string(m_Hopper);
    if (EqualsNoCase(name, "Beeper")) value = m_Beeper;
    if (EqualsNoCase(name, "DisplayText")) value = m_DisplayText;
    if (EqualsNoCase(name, "LoggingEnabled")) value = m_Log.Enabled() ? "true" : "false";
    if (!value) {
        WriteText("", buffer, size);
        return kNotFound;
    }
    return WriteText(*value, buffer, size);
}

// Only Beeper and DisplayText can be changed. Unlike the option setters, this does not depend on
// the transport state and writes no file.
std::int32_t Simulator::SetPassthroughProperty(const char* property, const char* value) {
    if (property == nullptr || value == nullptr) return kBadArgument;
    const std::string_view name(property), text(value);
    std::lock_guard lock(m_Mutex);
    if (EqualsNoCase(name, "Beeper")) {
        if (!EqualsNoCase(text, "on") && !EqualsNoCase(text, "off")) return kBadArgument;
        // Stores one fixed spelling, so "ON" reads back as "on".
        m_Beeper = EqualsNoCase(text, "on") ? "on" : "off";
        return kOk;
    }
    if (EqualsNoCase(name, "DisplayText")) {
        if (!IsPrintableText(text, 40)) return kBadArgument;
        m_DisplayText = std::string(text);
        return kOk;
    }
    // Separates known but read-only names (kRefused) from unknown ones (kNotFound). A new readable
    // property without a setter has to be listed here too, or setting it is answered as unknown.
    for (const char* readOnly : {"SerialNumber", "FirmwareVersion", "Model", "DialogsSuppressed",
                                 "HopperCount", "LoggingEnabled"})
        if (EqualsNoCase(name, readOnly)) return kRefused;
    return kNotFound;
}

std::int32_t Simulator::CallPassthroughMethod(const char* method, char* buffer, std::int32_t size) {
    if (method == nullptr || buffer == nullptr || size < 0) return kBadArgument;
    // Parsing needs only the argument, so it is done before taking the lock.
    std::optional<PassThroughCall> call = ParsePassThroughCall(method);
    if (!call) {
        WriteText("", buffer, size);
        return kBadArgument;
    }
    std::lock_guard lock(m_Mutex);
    // Writes the answer text and picks the status: a failure of the method wins, otherwise the
    // result of the write counts. With size 2, "OK" does not fit, so LoadHopper returns
    // kBufferTooSmall although the hopper count has already been set.
    const auto answer = [&](std::int32_t status, std::string_view text) {
        const std::int32_t written = WriteText(text, buffer, size);
        return status != kOk ? status : written;
    };
    const std::string& name = call->name;
    const auto& args = call->arguments;
    if (EqualsNoCase(name, "SuppressAllDlgs")) {
        // The count must be tested first, as args[0] exists only when there is an argument.
        if (args.size() != 1 || !SameCode(args[0], m_AccessCode)) {
            // Logged as an error, so it is recorded even with logging off. The code that was given
            // is left out of the line.
            m_Log.Write("SuppressAllDlgs refused: wrong access code", true);
            return answer(kAccessDenied, "Access denied");
        }
        m_DialogsSuppressed = true;
        m_Log.Write("Dialogs suppressed");
        return answer(kOk, "OK");
    }
    // The argument count is part of the match here and below; a known name with the wrong count
    // falls through to the kNotFound at the end.
    if (EqualsNoCase(name, "AllowAllDlgs") && args.empty()) {
        m_DialogsSuppressed = false;
        return answer(kOk, "OK");
    }
    if (EqualsNoCase(name, "RaiseEvent") && (args.size() == 1 || args.size() == 2)) {
        // The first argument needs 1 to 128 printable characters; the optional second may be empty
        // and has up to 4000.
        if (args[0].empty() || !IsPrintableText(args[0], 128) ||
            (args.size() == 2 && !IsPrintableText(args[1], 4000)))
            return answer(kBadArgument, "");
        if (m_State == TAVRIX_STATE_SHUT_DOWN) return answer(kWrongState, "");
        // The event is queued together with the current state, so "OK" means accepted, not
        // delivered. A missing second argument is passed on as an empty text.
        Queue(Job::PassThroughEvent, m_State, args[0], args.size() == 2 ? args[1] : std::string());
        return answer(kOk, "OK");
    }
    if (EqualsNoCase(name, "LoadHopper") && args.size() == 1) {
        std::int32_t count = 0;
        // The parse must succeed before count is judged. -1 is the one negative number accepted.
        if (!ParsePassThroughInt(args[0], count) || count < -1 || count > 100000)
            return answer(kBadArgument, "");
        m_Hopper = count;
        return answer(kOk, "OK");
    }
    // Only answers; no member changes, not even m_Beeper.
    if (EqualsNoCase(name, "Beep") && args.empty()) return answer(kOk, "OK");
    if (EqualsNoCase(name, "GetCounters") && args.empty()) {
        // The same four counters as GetInfo's Counters section, read under one lock so that they
        // belong together, as in "ItemsFed=3;ItemsRequested=5;ItemsInHopper=2;ItemsSinceStart=3".
        return answer(kOk, "ItemsFed=" + std::to_string(m_ItemsFed) +
                               ";ItemsRequested=" + std::to_string(m_ItemsRequested) +
                               ";ItemsInHopper=" + std::to_string(m_Hopper) +
                               ";ItemsSinceStart=" + std::to_string(m_Sequence));
    }
    return answer(kNotFound, "");
}

// Null buffers and negative sizes are caught by WriteText.
std::int32_t Simulator::GetPassThroughEventArgs(char* buffer, std::int32_t size) {
    std::lock_guard lock(m_Mutex);
    return WriteText(m_PassThroughArgs, buffer, size);
}

// ---- Log ----

std::int32_t Simulator::EnableLogging(std::int32_t enable) {
    // Needs no m_Mutex because the flag is atomic. Error lines are not affected by it.
    m_Log.SetEnabled(enable != 0);
    return kOk;
}

std::int32_t Simulator::WriteLog(bool error, const char* text) {
    if (text == nullptr) return kBadArgument;
    // Only debug lines get a prefix here; SimulatorLog::Write puts "ERROR: " before the others, so
    // adding it here would double it.
    m_Log.Write(std::string(error ? "" : "DEBUG: ") + text, error);
    return kOk;
}

std::int32_t Simulator::SaveLogToFile(const char* fileName, std::int32_t append) {
    if (fileName == nullptr || !IsPlainFileName(fileName)) return kBadArgument;
    std::string folder;
    {
        // Only the folder needs m_Mutex; the log has its own lock, and the disk work runs without
        // either.
        std::lock_guard lock(m_Mutex);
        folder = m_DataFolder + Platform::NativePath("/Logs");
    }
    std::error_code error;
    std::filesystem::create_directories(Platform::FileSystemPath(folder), error);
    const std::string text = m_Log.Text();
    // Each call writes the ring's whole current text, so with append set, lines still in the ring
    // since the last save appear again.
    return WriteFile(folder + Platform::kPathSeparator + fileName, text.data(), text.size(),
                     append != 0)
               ? kOk
               : kIoError;
}

}  // namespace QNM::Simulator
