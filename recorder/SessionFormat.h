// The recorded session's folder: one JSON Lines file and the files it names. Each line is one
// object with "seq" (its line number, from 1) and "t" (microseconds since the recording began):
//   {"seq":1,"t":0,"kind":"session","format":1,"driver":"...","version":"..."}
//   {"seq":2,"t":..,"kind":"call","name":"Tavrix_GetMicrText","args":[1,null,4096],
//    "out":[null,"text",null],"result":0}
//   {"seq":3,"t":..,"kind":"event","code":13,"arg":7}           ("text": a pass-through name)
//   {"seq":9,"t":..,"kind":"end","event":3}
// A call's "args" hold what the caller passed (null for buffers, out-numbers and the window);
// "out" (only when something was written) what the export wrote: a text, a number, or an
// object naming a file of the folder:
// {"image":"item-7-Front-Bitonal.tif","wrap":72,"crlf":false,"end":false} for an image the export
// gave as Base64 (its line length, line ends, a break at the end),
// {"options":"options-2/DriverOptions.ini"} for an option file the export named. Calls between an
// event and its end ran inside that event.
#pragma once

namespace QNM::Recording {

inline constexpr const char* kSessionFileName = "session.jsonl";
inline constexpr int kFormatVersion = 1;
// What stands in a recorded text for a secret that was left out.
inline constexpr const char* kSecretMark = "[secret]";

inline constexpr const char* kKindSession = "session";
inline constexpr const char* kKindCall = "call";
inline constexpr const char* kKindEvent = "event";
inline constexpr const char* kKindEnd = "end";

}  // namespace QNM::Recording
