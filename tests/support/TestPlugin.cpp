// A small shared library for the loader tests: one export whose answer tells the copies apart.
#if defined(_WIN32)
#define TAVRIX_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define TAVRIX_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TAVRIX_TEST_PLUGIN_EXPORT int TavrixTestPluginAnswer() {
    return TAVRIX_TEST_PLUGIN_ANSWER;
}
